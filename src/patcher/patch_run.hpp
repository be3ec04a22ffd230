#pragma once
// The patch run: the running-game check, then the check of the installed files and the download
// of every file that is missing or differs.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/confined_dir.hpp"
#include "platform/http.hpp"
#include "shared/version.hpp"

namespace patcher {

// True while a process whose short name, lower-cased, is kGameProcessName ("vorlith.exe")
// runs. Processes that cannot be listed count as the game not running.
bool isGameRunning();

// What a run works on from its start to its end, taken when Patch is pressed: what is selected
// meanwhile does not reach it, and the folder handle stays open until the run has ended.
struct PatchInputs {
  std::shared_ptr<const shared::Version> release;
  std::shared_ptr<const platform::ConfinedDir> folder;
  std::string mirror;  // base URL the files come from
  const platform::http::Client& client;  // that they come through
};

// The steps of a run as it takes them, for the window to show. Called on the run's thread.
class PatchEvents {
 public:
  virtual ~PatchEvents() = default;
  virtual void checking() = 0;
  virtual void upToDate() = 0;
  virtual void downloading(std::size_t files) = 0;  // the download list has `files` entries
  virtual void fileStarted(const shared::FileDetails& file) = 0;
  virtual void received(std::int64_t bytes) = 0;    // of the current file, after every piece
  virtual void fileWritten(std::size_t written) = 0;  // files written so far
  virtual void failed() = 0;
  virtual void finished() = 0;
};

enum class PatchOutcome { upToDate, finished, failed, stopped };

// Checks the installed files against the release and downloads, in manifest order, each one
// that is missing or differs; stops at the first failure, and after the current piece once
// `closing` is set. Logs its steps; touches no widget.
PatchOutcome runPatch(const PatchInputs& run, const std::atomic<bool>& closing, PatchEvents& events);

}  // namespace patcher
