#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_shell.h"
#include "platform/ipc.h"

namespace tavelmorn::fakes {

// What the page of one renderer window does once it is built.
enum class RendererAnswer : std::uint8_t {
    // render_opts, render_input, then render_output with the image and a footer band under it.
    Draw,
    // render_opts, render_input, then render_output with the scripted JSON body.
    Fail,
    // Loads and never calls anything.
    Silent,
    // Waits until the test tells it to answer (answer_held), from whatever thread the test likes.
    Hold,
};

// Everything one renderer page saw and sent.
struct RendererVisit {
    WindowOptions window;
    std::optional<IpcReply> opts;
    std::optional<IpcReply> input;
    // The body the page sent to render_output, and the reply it got.
    std::optional<IpcBody> sent;
    std::optional<IpcReply> output;
};

// Plays the hidden renderer page: every window "renderer-<n>" built on the fake shell gets a page
// that calls the renderer commands through the shell's IPC path as that label, exactly as the
// real page does. A Draw or Fail page answers on the thread that built the window, before the
// build returns, so an exchange running on the test's thread never waits.
class FakeRendererPage {
  public:
    // Rows of the band a Draw page adds under the image.
    static constexpr std::uint32_t k_band_rows = 6;

    explicit FakeRendererPage(FakeShell& shell);
    ~FakeRendererPage();
    FakeRendererPage(const FakeRendererPage&) = delete;
    FakeRendererPage& operator=(const FakeRendererPage&) = delete;

    // How pages answer once the scripted ones are used up (Draw unless set).
    void set_default(RendererAnswer answer);
    // The next renderer windows answer in this order; body is the JSON that a Fail page sends.
    void then(RendererAnswer answer, std::string body = R"({"error":"canvas lost"})");

    // Blocks until a Hold page waits (or the limit passes); its label.
    std::optional<std::string> wait_for_held(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Lets a held page play now on the caller's thread, with answer Draw or Fail (and its body).
    void answer_held(const std::string& label, RendererAnswer answer = RendererAnswer::Draw,
                     std::string body = R"({"error":"canvas lost"})");

    std::vector<RendererVisit> visits();

    // The capture with a band of k_band_rows rows under it: the footer that a Draw page "draws".
    static std::vector<std::uint8_t> draw_footer(const std::vector<std::uint8_t>& capture_png);

  private:
    struct Script {
        RendererAnswer answer = RendererAnswer::Draw;
        std::string body;
    };
    void on_built(const WindowOptions& options);
    void play(const std::string& label, const Script& script);

    FakeShell& m_shell;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    RendererAnswer m_default = RendererAnswer::Draw;
    std::deque<Script> m_scripts;
    std::vector<RendererVisit> m_visits;
    std::vector<std::string> m_held;
};

}  // namespace tavelmorn::fakes
