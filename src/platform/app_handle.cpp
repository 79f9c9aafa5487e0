/*
 * Backs the shared application handle, whose copies all point at one core holding the platform,
 * flags, log and configuration. Registering the clipboard or the shortcuts sets a flag that their
 * accessors test under the core's mutex, and an unset flag aborts the process. Components must
 * therefore be registered, and the configuration set, before their first use.
 */
#include "platform/app_handle.h"

#include <cstdio>

namespace tavelmorn {

void fatal(const std::string& message) {
    std::fprintf(stderr, "tavelmorn-screenshot: fatal: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

// Rejecting null backends here lets accessibility() and ocr() hand out their pointers without a
// check.
AppHandle::AppHandle(const Platform& platform) : m_core(std::make_shared<Core>(platform)) {
    if (!platform.accessibility || !platform.ocr) fatal("the platform has no accessibility or OCR backend");
}

Clipboard& AppHandle::clipboard() const {
    std::lock_guard lock(m_core->mutex);
    if (!m_core->clipboard_registered) fatal("the clipboard component was never registered");
    return m_core->platform.clipboard;
}

GlobalShortcuts& AppHandle::global_shortcuts() const {
    std::lock_guard lock(m_core->mutex);
    if (!m_core->shortcuts_registered) fatal("the global-shortcut component was never registered");
    return m_core->platform.global_shortcuts;
}

const AppConfig& AppHandle::config() const {
    std::lock_guard lock(m_core->mutex);
    if (!m_core->config) fatal("the application configuration was used before the application was built");
    return *m_core->config;
}

void AppHandle::set_config(std::shared_ptr<const AppConfig> config) {
    std::lock_guard lock(m_core->mutex);
    m_core->config = std::move(config);
}

void AppHandle::register_clipboard() {
    std::lock_guard lock(m_core->mutex);
    m_core->clipboard_registered = true;
    m_core->log.push_back("clipboard");
}

void AppHandle::register_global_shortcuts(ShortcutCallback callback) {
    // Installed before the flag is set, so whoever passes the check in global_shortcuts() finds
    // the callback in place; the mutex is not held during this call.
    m_core->platform.global_shortcuts.set_callback(std::move(callback));
    std::lock_guard lock(m_core->mutex);
    m_core->shortcuts_registered = true;
    m_core->log.push_back("global-shortcut");
}

void AppHandle::register_updater() {
    std::lock_guard lock(m_core->mutex);
    m_core->log.push_back("updater");
}

std::vector<std::string> AppHandle::registrations() const {
    std::lock_guard lock(m_core->mutex);
    return m_core->log;
}

}  // namespace tavelmorn
