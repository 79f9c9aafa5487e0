#pragma once

#include <string>

namespace tavelmorn {

// A status code with its canonical reason phrase ("404 Not Found"); the code alone when it has none.
std::string http_status_text(int status);

}  // namespace tavelmorn
