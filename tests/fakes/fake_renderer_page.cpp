/*
 * Plays the page inside a renderer window: when the shell builds one, it picks an answer and makes
 * the page's calls, render_opts, render_input and render_output, in that order. Scripted answers
 * are used up one per window, then the default applies. A held window waits until the test calls
 * answer_held, and a silent one makes no calls. Each window leaves a visit that records what was
 * exchanged.
 */
#include "fakes/fake_renderer_page.h"

#include <cstdio>
#include <cstdlib>
#include <variant>

#include "image/png.h"

namespace tavelmorn::fakes {

FakeRendererPage::FakeRendererPage(FakeShell& shell) : m_shell(shell) {
    // The hook captures this, so the destructor removes it; the shell must therefore outlive the
    // page.
    m_shell.set_window_built_hook([this](const WindowOptions& options) { on_built(options); });
}

FakeRendererPage::~FakeRendererPage() {
    m_shell.set_window_built_hook(nullptr);
}

void FakeRendererPage::set_default(RendererAnswer answer) {
    std::lock_guard lock(m_mutex);
    m_default = answer;
}

void FakeRendererPage::then(RendererAnswer answer, std::string body) {
    std::lock_guard lock(m_mutex);
    m_scripts.push_back({answer, std::move(body)});
}

std::optional<std::string> FakeRendererPage::wait_for_held(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    // Returns none if no window is held within the limit. The label stays in the list until
    // answer_held removes it, so waiting again gives the same one.
    if (!m_changed.wait_for(lock, limit, [&] { return !m_held.empty(); })) return std::nullopt;
    return m_held.front();
}

void FakeRendererPage::answer_held(const std::string& label, RendererAnswer answer, std::string body) {
    {
        std::lock_guard lock(m_mutex);
        std::erase(m_held, label);
    }
    // Called after the lock is released, because play takes the mutex itself to store the results.
    play(label, {answer, std::move(body)});
}

std::vector<RendererVisit> FakeRendererPage::visits() {
    std::lock_guard lock(m_mutex);
    return m_visits;
}

std::vector<std::uint8_t> FakeRendererPage::draw_footer(const std::vector<std::uint8_t>& capture_png) {
    auto image = decode_png_rgba8(capture_png);
    if (!image) {
        std::fprintf(stderr, "fake renderer page: the capture is no PNG: %s\n",
                     image.error().message.c_str());
        std::abort();
    }
    // Four bytes per pixel: an image 100 pixels wide has rows of 400 bytes, so the inner loop adds
    // 100 pixels of one colour.
    const std::size_t row = std::size_t{image->width} * 4;
    for (std::uint32_t y = 0; y < k_band_rows; ++y) {
        for (std::size_t x = 0; x < row; x += 4) {
            image->pixels.insert(image->pixels.end(), {0x20, 0x24, 0x2a, 0xff});
        }
    }
    // The height must grow by the rows added, or it would no longer match the pixel data when the
    // image is encoded.
    image->height += k_band_rows;
    auto png = encode_png(*image);
    if (!png) std::abort();
    return *png;
}

void FakeRendererPage::on_built(const WindowOptions& options) {
    if (!options.label.starts_with("renderer-")) return;
    Script script;
    {
        std::lock_guard lock(m_mutex);
        // Entered before the answer is chosen, so silent and held windows are listed too, with
        // their exchange still empty.
        m_visits.push_back(RendererVisit{options, {}, {}, {}, {}});
        if (!m_scripts.empty()) {
            script = std::move(m_scripts.front());
            m_scripts.pop_front();
        } else {
            script.answer = m_default;
            script.body = R"({"error":"canvas lost"})";
        }
        if (script.answer == RendererAnswer::Hold) {
            // Only the label is kept; the body sent later is the one given to answer_held.
            m_held.push_back(options.label);
            m_changed.notify_all();
            return;
        }
    }
    if (script.answer == RendererAnswer::Silent) return;
    play(options.label, script);
}

void FakeRendererPage::play(const std::string& label, const Script& script) {
    auto opts = m_shell.invoke(label, "render_opts");
    auto input = m_shell.invoke(label, "render_input");
    IpcBody body = IpcBody::json(script.body);
    if (script.answer == RendererAnswer::Draw) {
        // A page without its input has nothing to draw on; it still answers, as the real one does.
        const auto* raw = input ? std::get_if<IpcRawReply>(&*input) : nullptr;
        body =
            raw != nullptr ? IpcBody::raw(draw_footer(raw->bytes)) : IpcBody::json(R"({"error":"no input"})");
    }
    // Copied for the visit before the body is moved into the call.
    IpcBody sent = body;
    auto output = m_shell.invoke(label, "render_output", std::move(body));
    std::lock_guard lock(m_mutex);
    // Searched from the newest, so if a label was used again the results go to its latest visit.
    for (auto it = m_visits.rbegin(); it != m_visits.rend(); ++it) {
        if (it->window.label != label) continue;
        it->opts = std::move(opts);
        it->input = std::move(input);
        it->sent = std::move(sent);
        it->output = std::move(output);
        break;
    }
}

}  // namespace tavelmorn::fakes
