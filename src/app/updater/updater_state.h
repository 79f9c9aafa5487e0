#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tavelmorn {

// The self-update component's record of an update that a check found. The program reads its
// version and sets its download timeout; the rest belongs to the component.
struct AvailableUpdate {
    std::string version;
    // The installer's download address and the base64 text of its Minisign signature file.
    std::string url;
    std::string signature;
    // The total time of the download, set when it starts.
    std::optional<std::chrono::seconds> download_timeout;
    // Kept from the manifest, never shown.
    std::optional<std::string> pub_date;
    std::optional<std::string> notes;
};

enum class UpdaterPhaseKind : std::uint8_t {
    Idle = 0,
    Checking = 1,
    UpToDate = 2,
    Available = 3,
    Downloading = 4,
    Installing = 5,
    Failed = 6,
};

// One phase of the update flow with what it holds: the found update (Available) or the version
// text of the update being downloaded or installed.
class UpdaterPhase {
  public:
    static UpdaterPhase idle() { return UpdaterPhase(UpdaterPhaseKind::Idle); }
    static UpdaterPhase checking() { return UpdaterPhase(UpdaterPhaseKind::Checking); }
    static UpdaterPhase up_to_date() { return UpdaterPhase(UpdaterPhaseKind::UpToDate); }
    static UpdaterPhase failed() { return UpdaterPhase(UpdaterPhaseKind::Failed); }
    static UpdaterPhase available(AvailableUpdate update) {
        UpdaterPhase phase(UpdaterPhaseKind::Available);
        phase.m_update = std::move(update);
        return phase;
    }
    static UpdaterPhase downloading(std::string version) {
        UpdaterPhase phase(UpdaterPhaseKind::Downloading);
        phase.m_version = std::move(version);
        return phase;
    }
    static UpdaterPhase installing(std::string version) {
        UpdaterPhase phase(UpdaterPhaseKind::Installing);
        phase.m_version = std::move(version);
        return phase;
    }

    UpdaterPhaseKind kind() const { return m_kind; }
    // The found update of Available, none in every other phase.
    const std::optional<AvailableUpdate>& update() const { return m_update; }
    std::optional<AvailableUpdate> take_update() { return std::exchange(m_update, std::nullopt); }
    // The version of Downloading and Installing, empty otherwise.
    const std::string& version() const { return m_version; }

  private:
    explicit UpdaterPhase(UpdaterPhaseKind kind) : m_kind(kind) {}
    UpdaterPhaseKind m_kind;
    std::optional<AvailableUpdate> m_update;
    std::string m_version;
};

struct UpdaterStatus {
    UpdaterPhase phase = UpdaterPhase::idle();
    std::uint64_t generation = 0;

    // Every change of the phase adds 1 to the generation under the same hold of the lock.
    void set_phase(UpdaterPhase next) {
        phase = std::move(next);
        ++generation;
    }
};

}  // namespace tavelmorn
