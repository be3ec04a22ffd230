#include "patcher/startup.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "build_settings.hpp"
#include "patcher/app_state.hpp"
#include "patcher/task.hpp"
#include "patcher/translations.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"
#include "platform/number_printer.hpp"
#include "platform/translations.hpp"
#include "toolkit/app.hpp"
#include "toolkit/texts.hpp"
#include "toolkit/window.hpp"

namespace patcher {
namespace {

constexpr std::chrono::seconds kTaskGraceAtExit{3};

}  // namespace

int startUp() {
  // What the packages set up before start-up proper: the toolkit's language and the number
  // printer for byte counts.
  toolkit::textLanguage();
  platform::systemNumberPrinter();

  toolkit::App app(buildSettings().appId, {.version = STARWAKE_PROJECT_VERSION});
  std::string version = buildSettings().version;
  if (version.empty()) version = app.metadata().version;
  setVersionString(version);
  platform::logf("Starting Starwake Patcher v%s\n", version);

  if (auto error = loadTranslations(toolkit::languages()))
    platform::logf("Error when loading translations: %s\n", error->text());

  auto window = app.newWindow(platform::trf("AppTitle", version));
  AppState state(app, window);
  // A close ends every transfer that waits on a server, so that the tasks end within the grace
  // below and clean up. Nothing else is cut short: a self-update replacing the executable has
  // no transfer left by then and finishes its swap.
  platform::http::CancelWhen cancelOnClose(state.isClosing);
  app.setTheme(std::make_shared<BetterDisabledTheme>(toolkit::defaultTheme()));
  window->setFixedSize(true);
  window->centerOnFirstShow();
  window->setCloseHandler([&state] { state.onMainWindowClosed(); });

  state.createWidgets();
  state.openRememberedGameFolder();
  state.generateGameFolderSelectWindow();
  state.showSelectScreen();

  startTask([&state] { state.populateAndChooseMirror(); });
  startTask([&state] { state.populateVersionsList(); });
  startTask([&state] { state.selfUpdate(); });

  state.enablePatchButtonIfReady();
  window->show();
  int status = app.run();

  // The close has ended every waiting transfer, and a patch run stops after its current piece,
  // so each task ends within the grace and its thread is joined here. Only a verification still
  // hashing runs on, as it may until the process ends: tearing the record down under it would
  // pull its data away, so the process ends here instead.
  if (!waitForTasks(kTaskGraceAtExit)) {
    std::fflush(stdout);
    std::_Exit(status);
  }
  return status;
}

}  // namespace patcher
