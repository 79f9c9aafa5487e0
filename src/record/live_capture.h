#pragma once

#include <string>
#include <string_view>

namespace tavelmorn {

// Marks a capture id as one that this process is writing right now: from before its stage pair
// until its evidence pair is placed, and while a highlight pair of it is written. The start-up
// recovery runs beside the captures that the user takes meanwhile; its clean-up and its scan leave
// the files of a marked id alone, since they are a live capture's, not the remains of an earlier
// run. The mark ends with the object; an id may be marked more than once at a time.
class LiveCaptureMark {
  public:
    explicit LiveCaptureMark(std::string id);
    ~LiveCaptureMark();
    LiveCaptureMark(const LiveCaptureMark&) = delete;
    LiveCaptureMark& operator=(const LiveCaptureMark&) = delete;

  private:
    std::string m_id;
};

// Whether a mark of this process holds the id, compared byte for byte.
bool is_live_capture(std::string_view id);

}  // namespace tavelmorn
