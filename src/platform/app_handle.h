#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"

namespace tavelmorn {

struct AppConfig;

// A broken invariant of the program: one line on stderr, then abort.
[[noreturn]] void fatal(const std::string& message);

class WeakAppHandle;

// The running application as every hook, command, window handler and worker thread sees it: a
// cheap copyable reference. Values registered by type are looked up from any thread; looking up a
// type that was never registered is fatal.
class AppHandle {
  public:
    explicit AppHandle(const Platform& platform);

    // A reference that does not keep the application alive: for callbacks that a managed value
    // itself holds (the tray's menu handler), which would otherwise keep their owner alive.
    WeakAppHandle weak() const;

    Shell& shell() const { return m_core->platform.shell; }
    System& system() const { return m_core->platform.system; }
    TrayHost& tray_host() const { return m_core->platform.tray_host; }
    ScreenCapture& screen_capture() const { return m_core->platform.screen_capture; }
    Workers& workers() const { return m_core->platform.workers; }
    FileOps& file_ops() const { return m_core->platform.file_ops; }
    const Environment& environment() const { return m_core->platform.environment; }
    Updater& updater() const { return m_core->platform.updater; }
    WallClock& wall_clock() const { return m_core->platform.wall_clock; }
    const std::shared_ptr<Accessibility>& accessibility() const { return m_core->platform.accessibility; }
    const std::shared_ptr<OcrBackend>& ocr() const { return m_core->platform.ocr; }
    Workers& reader_workers() const { return m_core->platform.reader_workers; }
    // The components; fatal before they were registered.
    Clipboard& clipboard() const;
    GlobalShortcuts& global_shortcuts() const;

    // The built-in configuration; fatal before the application was built.
    const AppConfig& config() const;
    void set_config(std::shared_ptr<const AppConfig> config);

    // Component registrations, in the order main makes them.
    void register_clipboard();
    void register_global_shortcuts(ShortcutCallback callback);
    void register_updater();
    // What was registered so far, by name, in order ("clipboard", "global-shortcut", "updater",
    // and "managed <name>" for each value).
    std::vector<std::string> registrations() const;

    // Registers the one value of a type; a second value of the same type is fatal.
    template <typename T>
    void manage(std::shared_ptr<T> value, const std::string& name) {
        std::lock_guard lock(m_core->mutex);
        auto [it, inserted] = m_core->values.emplace(std::type_index(typeid(T)), std::move(value));
        if (!inserted) fatal("a value of type " + name + " is already managed");
        m_core->log.push_back("managed " + name);
    }

    template <typename T>
    T& state() const {
        T* value = try_state<T>();
        if (value == nullptr) fatal(std::string("state() called before manage() for ") + typeid(T).name());
        return *value;
    }

    template <typename T>
    T* try_state() const {
        std::lock_guard lock(m_core->mutex);
        auto it = m_core->values.find(std::type_index(typeid(T)));
        return it == m_core->values.end() ? nullptr : static_cast<T*>(it->second.get());
    }

  private:
    friend class WeakAppHandle;
    struct Core {
        explicit Core(const Platform& p) : platform(p) {}
        Platform platform;
        mutable std::mutex mutex;
        std::unordered_map<std::type_index, std::shared_ptr<void>> values;
        std::vector<std::string> log;
        std::shared_ptr<const AppConfig> config;
        bool clipboard_registered = false;
        bool shortcuts_registered = false;
    };
    explicit AppHandle(std::shared_ptr<Core> core) : m_core(std::move(core)) {}
    std::shared_ptr<Core> m_core;
};

class WeakAppHandle {
  public:
    // The application, or none once it is gone.
    std::optional<AppHandle> lock() const {
        auto core = m_core.lock();
        if (!core) return std::nullopt;
        return AppHandle(std::move(core));
    }

  private:
    friend class AppHandle;
    explicit WeakAppHandle(std::weak_ptr<AppHandle::Core> core) : m_core(std::move(core)) {}
    std::weak_ptr<AppHandle::Core> m_core;
};

inline WeakAppHandle AppHandle::weak() const {
    return WeakAppHandle(m_core);
}

}  // namespace tavelmorn
