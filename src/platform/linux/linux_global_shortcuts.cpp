/*
 * Turns the key events the X server reports for grabbed keys into Pressed and Released callbacks.
 * create opens the connection, reads the modifier layout and attaches a GLib source; registering
 * grabs a key and adds a Registration. The main loop then runs the source's prepare, check and
 * dispatch functions, which drain the event queue and match events against the registrations. Once
 * the source is attached, the mutex in Native guards the registrations, the callback and the
 * connection, so shortcuts can be registered from a thread other than the main loop's.
 */
#include "platform/linux/linux_global_shortcuts.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/linux/x11_connection.h"

namespace tavelmorn::linux_backend {
namespace {

bool has(Modifier set, Modifier m) {
    return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(m)) != 0;
}

// Gives the unshifted symbol, because Shift travels in the modifier mask: Shift with Digit1 still
// looks up XK_1, not the exclamation mark.
KeySym keysym_of(KeyCode key) {
    switch (key) {
        case KeyCode::Digit1:
            return XK_1;
        case KeyCode::Digit2:
            return XK_2;
        case KeyCode::Digit3:
            return XK_3;
        case KeyCode::Escape:
            return XK_Escape;
    }
    return NoSymbol;
}

struct ModifierMapDeleter {
    void operator()(XModifierKeymap* map) const {
        if (map != nullptr) XFreeModifiermap(map);
    }
};

// Which of Mod1..Mod5 carry Alt, Super and Num Lock on this keyboard.
struct ModifierMasks {
    unsigned int alt = Mod1Mask;
    unsigned int super = Mod4Mask;
    unsigned int num_lock = Mod2Mask;

    // Looks for the modifier whose keys produce each symbol; the first match wins, and a symbol
    // found nowhere keeps its default above. If Num_Lock sits only on Mod3, num_lock becomes 1 <<
    // 5 = 32 instead of 16.
    static ModifierMasks read(Display* display) {
        ModifierMasks masks;
        std::unique_ptr<XModifierKeymap, ModifierMapDeleter> map(XGetModifierMapping(display));
        if (!map) return masks;
        std::optional<unsigned int> alt;
        std::optional<unsigned int> super;
        std::optional<unsigned int> num_lock;
        for (int modifier = Mod1MapIndex; modifier <= Mod5MapIndex; ++modifier) {
            for (int i = 0; i < map->max_keypermod; ++i) {
                // The map is one flat array with max_keypermod slots per modifier: with 4 slots,
                // Mod1 (index 3) starts at 12. Unused slots hold 0.
                const ::KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
                if (code == 0) continue;
                const KeySym sym = XkbKeycodeToKeysym(display, code, 0, 0);
                const unsigned int mask = 1U << modifier;
                if ((sym == XK_Alt_L || sym == XK_Alt_R || sym == XK_Meta_L) && !alt) alt = mask;
                if ((sym == XK_Super_L || sym == XK_Super_R) && !super) super = mask;
                if (sym == XK_Num_Lock && !num_lock) num_lock = mask;
            }
        }
        masks.alt = alt.value_or(masks.alt);
        masks.super = super.value_or(masks.super);
        masks.num_lock = num_lock.value_or(masks.num_lock);
        return masks;
    }
};

struct Registration {
    Shortcut shortcut;
    ::KeyCode keycode = 0;
    // Holds the shortcut's own modifiers without Caps Lock or Num Lock, which is the form
    // read_events compares with and ungrab expands.
    unsigned int modifiers = 0;
    // True from a delivered press until its release; it filters repeats and tells which
    // registration a release belongs to.
    bool down = false;
};

struct Delivery {
    Shortcut shortcut;
    ShortcutState state;
};

}  // namespace

std::string shortcut_display_text(const Shortcut& shortcut) {
    std::string text;
    if (has(shortcut.modifiers, Modifier::Control)) text += "Ctrl+";
    if (has(shortcut.modifiers, Modifier::Alt)) text += "Alt+";
    if (has(shortcut.modifiers, Modifier::Shift)) text += "Shift+";
    if (has(shortcut.modifiers, Modifier::Super)) text += "Super+";
    return text + key_code_name(shortcut.key);
}

struct LinuxGlobalShortcuts::Native {
    // Not recursive. read_events and ungrab expect the caller to hold it, and the callback must
    // run without it.
    std::mutex mutex;
    std::unique_ptr<X11Connection> connection;
    // Must not change while registrations exist: their stored modifiers contain these bits, and
    // ungrab rebuilds the Num Lock variants from them.
    ModifierMasks masks;
    std::vector<Registration> registrations;
    ShortcutCallback callback;
    GSource* source = nullptr;

    Display* display() const { return connection->display(); }
    Window root() const { return DefaultRootWindow(connection->display()); }

    unsigned int x_modifiers(Modifier set) const {
        unsigned int mask = 0;
        if (has(set, Modifier::Shift)) mask |= ShiftMask;
        if (has(set, Modifier::Control)) mask |= ControlMask;
        if (has(set, Modifier::Alt)) mask |= masks.alt;
        if (has(set, Modifier::Super)) mask |= masks.super;
        return mask;
    }
    // The modifiers a shortcut is made of; the lock keys and pointer buttons do not count.
    unsigned int significant() const { return ShiftMask | ControlMask | masks.alt | masks.super; }

    // With Num Lock on Mod2 these are 0, 2, 16 and 18. Grab and ungrab both go through this list,
    // so that what was grabbed is also what is released.
    std::array<unsigned int, 4> lock_variants() const {
        return {0U, LockMask, masks.num_lock, LockMask | masks.num_lock};
    }

    void ungrab(::KeyCode keycode, unsigned int modifiers) {
        X11ErrorTrap trap(*connection);
        for (unsigned int variant : lock_variants())
            XUngrabKey(display(), keycode, modifiers | variant, root());
        trap.sync_error();
    }

    // Reads what the server sent; the deliveries are made by the caller without the lock.
    std::vector<Delivery> read_events() {
        std::vector<Delivery> out;
        // XPending reads what has arrived without waiting, so XNextEvent finds an event and does
        // not block while the mutex is held.
        while (XPending(display()) > 0) {
            XEvent event{};
            XNextEvent(display(), &event);
            if (event.type != KeyPress && event.type != KeyRelease) continue;
            const XKeyEvent& key = event.xkey;
            // The queue is tested first because XPeekEvent would block on an empty one.
            if (event.type == KeyRelease && XEventsQueued(display(), QueuedAfterReading) > 0) {
                // Without detectable auto-repeat a held key sends release and press pairs with one
                // time stamp: the pair is the repeat, not the end of the press.
                XEvent next{};
                XPeekEvent(display(), &next);
                if (next.type == KeyPress && next.xkey.keycode == key.keycode && next.xkey.time == key.time) {
                    // Takes the press out as well, so the pair leaves `down` set and delivers
                    // nothing.
                    XNextEvent(display(), &next);
                    continue;
                }
            }
            for (Registration& r : registrations) {
                if (r.keycode != key.keycode) continue;
                if (event.type == KeyPress) {
                    // Removes the lock and button bits before the comparison. Alt+Shift with Num
                    // Lock on arrives as 8 + 1 + 16 = 25; masked with Shift, Control, Alt and
                    // Super (77) it is 9, the stored value. Shortcuts on the same key with other
                    // modifiers are passed over.
                    if ((key.state & significant()) != r.modifiers) continue;
                    // A repeat of a key that is down already.
                    if (r.down) break;
                    r.down = true;
                    out.push_back({r.shortcut, ShortcutState::Pressed});
                } else {
                    // The modifiers may have gone up first; the release of the key ends the press.
                    if (!r.down) continue;
                    r.down = false;
                    out.push_back({r.shortcut, ShortcutState::Released});
                }
                break;
            }
        }
        return out;
    }

    // Copies the callback and collects the deliveries under the lock, then calls without it, so
    // that a callback may register, unregister or replace itself without a deadlock. With no
    // callback set the events are still drained and `down` is kept current, but the deliveries are
    // dropped.
    void dispatch() {
        std::vector<Delivery> deliveries;
        ShortcutCallback deliver;
        {
            std::lock_guard lock(mutex);
            deliveries = read_events();
            deliver = callback;
        }
        if (!deliver) return;
        for (const Delivery& d : deliveries) deliver(d.shortcut, d.state);
    }
};

namespace {

// The connection's events as a source of the GLib main loop: ready when the socket has data or
// Xlib has queued events already (a round trip of a registration reads them in as a side effect).
struct XEventSource {
    // Must stay the first member: GLib allocates the whole struct and hands back a GSource
    // pointer, which the functions below cast to XEventSource.
    GSource source;
    GPollFD poll;
    LinuxGlobalShortcuts::Native* native;
};

gboolean source_prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    // Events that Xlib has already read no longer make the socket readable, so a poll with no
    // timeout could sleep on them. A non-empty queue therefore makes the source ready at once.
    auto* s = reinterpret_cast<XEventSource*>(source);
    std::lock_guard lock(s->native->mutex);
    return XQLength(s->native->display()) > 0;
}

gboolean source_check(GSource* source) {
    auto* s = reinterpret_cast<XEventSource*>(source);
    if ((s->poll.revents & (G_IO_IN | G_IO_HUP | G_IO_ERR)) != 0) return TRUE;
    // Asked again after the poll, since a registration on another thread may have moved events
    // from the socket to the queue meanwhile.
    std::lock_guard lock(s->native->mutex);
    return XQLength(s->native->display()) > 0;
}

gboolean source_dispatch(GSource* source, GSourceFunc, gpointer) {
    reinterpret_cast<XEventSource*>(source)->native->dispatch();
    return G_SOURCE_CONTINUE;
}

GSourceFuncs k_source_funcs{source_prepare, source_check, source_dispatch, nullptr, nullptr, nullptr};

}  // namespace

std::expected<std::unique_ptr<LinuxGlobalShortcuts>, std::string> LinuxGlobalShortcuts::create(
    const std::string& display_name) {
    auto connection = X11Connection::open(display_name);
    if (!connection) return std::unexpected(connection.error());
    auto native = std::make_unique<Native>();
    native->connection = std::move(*connection);
    native->masks = ModifierMasks::read(native->display());
    Bool supported = False;
    XkbSetDetectableAutoRepeat(native->display(), True, &supported);

    GSource* source = g_source_new(&k_source_funcs, sizeof(XEventSource));
    auto* s = reinterpret_cast<XEventSource*>(source);
    // A plain pointer that owns nothing. Native stays at the same address when its unique_ptr
    // moves, and the destructor removes the source before Native goes. It has to be set before the
    // attach, after which the main loop may call the source.
    s->native = native.get();
    s->poll.fd = native->connection->fd();
    s->poll.events = G_IO_IN | G_IO_HUP | G_IO_ERR;
    s->poll.revents = 0;
    g_source_add_poll(source, &s->poll);
    g_source_set_name(source, "tavelmorn global shortcuts");
    g_source_attach(source, g_main_context_default());
    native->source = source;
    return std::unique_ptr<LinuxGlobalShortcuts>(new LinuxGlobalShortcuts(std::move(native)));
}

LinuxGlobalShortcuts::LinuxGlobalShortcuts(std::unique_ptr<Native> native) : m_native(std::move(native)) {}

LinuxGlobalShortcuts::~LinuxGlobalShortcuts() {
    // The source goes first, so the main loop starts no further dispatch on Native; the unref then
    // drops the reference g_source_new gave. The lock guard ends with this body, before m_native
    // frees the mutex.
    g_source_destroy(m_native->source);
    g_source_unref(m_native->source);
    std::lock_guard lock(m_native->mutex);
    for (const Registration& r : m_native->registrations) m_native->ungrab(r.keycode, r.modifiers);
}

void LinuxGlobalShortcuts::set_callback(ShortcutCallback callback) {
    std::lock_guard lock(m_native->mutex);
    m_native->callback = std::move(callback);
}

std::expected<void, ShortcutError> LinuxGlobalShortcuts::register_shortcut(const Shortcut& shortcut) {
    Native& n = *m_native;
    std::lock_guard lock(n.mutex);
    // The server would not report a duplicate, because a client may repeat its own grab; without
    // this test, one unregister would remove the grab that the second entry still relies on.
    for (const Registration& r : n.registrations) {
        if (r.shortcut == shortcut) return std::unexpected(ShortcutError{"already registered"});
    }
    const ::KeyCode keycode = XKeysymToKeycode(n.display(), keysym_of(shortcut.key));
    if (keycode == 0) {
        return std::unexpected(
            ShortcutError{std::string("the keyboard has no key ") + key_code_name(shortcut.key)});
    }
    const unsigned int modifiers = n.x_modifiers(shortcut.modifiers);

    X11ErrorTrap trap(*n.connection);
    // Grab requests return before the server has answered, so a refusal shows up only in
    // sync_error below. The asynchronous modes keep the keyboard running for other programs while
    // the key is held.
    for (unsigned int variant : n.lock_variants()) {
        XGrabKey(n.display(), keycode, modifiers | variant, n.root(), False, GrabModeAsync, GrabModeAsync);
    }
    if (const std::optional<X11Error> error = trap.sync_error()) {
        // The variants that were granted go again, so that the other program's grab stays whole
        // and the key is not half ours.
        n.ungrab(keycode, modifiers);
        if (error->error_code == BadAccess) {
            return std::unexpected(
                ShortcutError{shortcut_display_text(shortcut) + " is already taken by another program"});
        }
        return std::unexpected(ShortcutError{"the X server refused " + shortcut_display_text(shortcut) +
                                             ": " + n.connection->error_text(*error)});
    }
    n.registrations.push_back(Registration{.shortcut = shortcut, .keycode = keycode, .modifiers = modifiers});
    return {};
}

std::expected<void, ShortcutError> LinuxGlobalShortcuts::unregister_shortcut(const Shortcut& shortcut) {
    Native& n = *m_native;
    std::lock_guard lock(n.mutex);
    auto it =
        std::ranges::find_if(n.registrations, [&](const Registration& r) { return r.shortcut == shortcut; });
    if (it == n.registrations.end()) return std::unexpected(ShortcutError{"not registered"});
    // Uses the keycode and modifiers stored at registration, so the release matches the grab even
    // if the symbol now maps to another key.
    n.ungrab(it->keycode, it->modifiers);
    n.registrations.erase(it);
    return {};
}

bool LinuxGlobalShortcuts::is_registered(const Shortcut& shortcut) {
    std::lock_guard lock(m_native->mutex);
    return std::ranges::any_of(m_native->registrations,
                               [&](const Registration& r) { return r.shortcut == shortcut; });
}

}  // namespace tavelmorn::linux_backend
