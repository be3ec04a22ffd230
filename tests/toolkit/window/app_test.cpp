// The application object without a loop (opening URLs), and what happens when the display, the
// OpenGL context or the fonts are missing.
#include "toolkit/app.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "support/gui/gui_support.hpp"
#include "platform/log.hpp"
#include "support/x_server.hpp"
#include "toolkit/layout.hpp"
#include "toolkit/text.hpp"
#include "toolkit/widgets.hpp"
#include "toolkit/window.hpp"

extern char** environ;

using namespace toolkit;
namespace fs = std::filesystem;

namespace {

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  // Keeps the earlier value, if any, so the destructor can restore it, or unset a variable that
  // did not exist before.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // name_ points at the caller's string, which must outlive the object; the string literals used
  // here do.
  const char* name_;
  std::optional<std::string> old_;
};

// Gives a per-process folder for each name, emptied before use.
fs::path tempDir(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / ("toolkit-app-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Children of this process that have ended but were not reaped.
int zombieChildren() {
  int zombies = 0;
  for (auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    // Only entries in /proc whose names are all digits are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // The command name in /proc/<pid>/stat is in parentheses and may itself hold ")" or spaces, so
    // the fields are found after the last ")". For "123 (sh) Z 456 …" the state 'Z' is two
    // characters past it and the parent id starts four past it. The size check keeps both reads
    // inside the string.
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 > stat.size()) continue;
    char state = stat[close + 2];
    long ppid = std::strtol(stat.c_str() + close + 4, nullptr, 10);
    if (ppid == ::getpid() && state == 'Z') ++zombies;
  }
  return zombies;
}

// An xdg-open in `dir` that waits until `release` exists, then exits with `status`.
void writeWaitingOpener(const fs::path& dir, const fs::path& release, int status) {
  // The release path is put in single quotes inside the script, which checks for it every 0.02 s.
  std::ofstream(dir / "xdg-open") << "#!/bin/sh\nwhile [ ! -e '" << release.string() << "' ]; do sleep 0.02; done; exit "
                                  << status << "\n";
  // Owner execute permission lets the script run when found through PATH.
  fs::permissions(dir / "xdg-open", fs::perms::owner_all);
}

}  // namespace

TEST(OpenUrl, StartsTheOpenerWithTheUrlAsItsOneArgumentWithoutAShellAndReapsIt) {
  fs::path dir = tempDir("opener");
  fs::path out = dir / "args";
  {
    std::ofstream script(dir / "xdg-open");
    // The script writes the argument count and then each argument on its own line, first to a .tmp
    // file that it then renames, so the test never reads a half-written file.
    script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$OPENER_OUT.tmp\" && mv \"$OPENER_OUT.tmp\" \"$OPENER_OUT\"\n";
  }
  fs::permissions(dir / "xdg-open", fs::perms::owner_all);
  // The folder goes first in PATH, so this xdg-open is found before any installed one.
  ScopedEnv path("PATH", dir.string() + ":" + std::getenv("PATH"));
  ScopedEnv target("OPENER_OUT", out.string());
  App app("org.example.url");
  // The URL holds a space, a semicolon, $( ) and backticks. A shell would split it or run
  // commands, so a count of 1 and no file named x show that it reached the opener whole.
  const std::string url = "https://starwake.example/patchnotes/1.0 b;$(touch x)`id`.html";
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(app.openUrl(url));
  // openUrl returns before the opener ends; an empty error means it started.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));  // not waited for
  ASSERT_TRUE(guitest::eventually([&] { return fs::exists(out); }));
  std::ifstream in(out);
  std::string args((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(args, "1\n" + url + "\n");
  EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
  // The finished opener must be reaped rather than left as a zombie.
  EXPECT_TRUE(guitest::eventually([] { return zombieChildren() == 0; }));
  fs::remove_all(dir);
}

TEST(OpenUrl, AnOpenerThatCannotBeStartedIsAnError) {
  fs::path dir = tempDir("no-opener");
  ScopedEnv path("PATH", dir.string());
  App app("org.example.url");
  auto error = app.openUrl("steam://validate/2318990");
  ASSERT_TRUE(error);
  // The error text joins the program name with the system message for the failed start.
  EXPECT_EQ(error->text(), "cannot start xdg-open: No such file or directory");
  fs::remove_all(dir);
}

using OpenUrlOutcome = guitest::GuiTest;

TEST_F(OpenUrlOutcome, ComesOnceAsAUiStep) {
  // One stand-in for every case, chosen by the URL: the environment is set before the loop runs.
  fs::path dir = temp_ / "bin";
  fs::create_directories(dir);
  fs::path release = temp_ / "release";
  {
    std::ofstream script(dir / "xdg-open");
    // The script acts on the URL's ending: it exits 0, exits 3, kills itself with signal 9, or
    // waits for release and then exits 4.
    script << "#!/bin/sh\ncase \"$1\" in\n"
              "  *handed-on) exit 0 ;;\n"
              "  *no-handler) exit 3 ;;\n"
              "  *killed) kill -9 $$ ;;\n"
              // Waits for the handler it started, which fails long after.
              "  *waits) while [ ! -e '" << release.string() << "' ]; do sleep 0.02; done; exit 4 ;;\n"
              "esac\n";
  }
  fs::permissions(dir / "xdg-open", fs::perms::owner_all);
  ScopedEnv path("PATH", dir.string() + ":" + std::getenv("PATH"));

  struct Outcome {
    std::string failure;  // empty: none
    // For each callback the test records the failure text, whether it ran on the thread that built
    // the App, and the time since openUrl was called.
    bool onUiThread = false;
    std::chrono::steady_clock::duration after{};
  };
  App app("org.example.outcome");
  auto window = app.newWindow("Outcome window");
  window->show();
  std::mutex mutex;
  std::map<std::string, std::vector<Outcome>> outcomes;
  std::thread::id uiThread = std::this_thread::get_id();
  auto open = [&](const std::string& url) {
    auto started = std::chrono::steady_clock::now();
    // onUi runs openUrl on the UI thread and hands back its returned error. The callback takes the
    // mutex because the map is also read from the thread that checks it.
    return onUi(app, [&, url, started] {
      return app.openUrl(url, [&, url, started](platform::MaybeError failure) {
        std::lock_guard lock(mutex);
        outcomes[url].push_back({failure ? failure->text() : "", std::this_thread::get_id() == uiThread,
                                 std::chrono::steady_clock::now() - started});
      });
    });
  };
  auto of = [&](const std::string& url) {
    std::lock_guard lock(mutex);
    // Returns a copy, taken under the lock, so no caller keeps a reference into the map while a
    // callback writes to it.
    return outcomes[url];
  };
  int status = runWith(app, [&] {
    struct Case {
      std::string url, failure;
    };
    const Case cases[] = {
        {"steam://validate/handed-on", ""},
        {"steam://validate/no-handler", "xdg-open exited with status 3"},
        {"steam://validate/killed", "xdg-open was ended by signal 9"},
    };
    // All four openers are started before any outcome is checked, so they run at the same time.
    for (const Case& c : cases) ASSERT_FALSE(open(c.url)) << c.url;
    ASSERT_FALSE(open("steam://validate/waits"));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.url);
      ASSERT_TRUE(guitest::eventually([&] { return !of(c.url).empty(); }));
      // A zero exit reports no failure; otherwise the text names the exit status or the signal.
      EXPECT_EQ(of(c.url)[0].failure, c.failure);
      EXPECT_TRUE(of(c.url)[0].onUiThread);
    }
    // An opener still running after the settle time has handed the URL on; what its handler
    // does later is none of the link's business.
    ASSERT_TRUE(guitest::eventually([&] { return !of("steam://validate/waits").empty(); }));
    EXPECT_EQ(of("steam://validate/waits")[0].failure, "");
    // The waiting opener is reported as handed on, and no sooner than kOpenerSettleTime after it
    // started.
    EXPECT_GE(of("steam://validate/waits")[0].after, std::chrono::milliseconds(App::kOpenerSettleTime));
    // Releasing it lets it exit 4 later; that late failure must not produce a second callback.
    std::ofstream(release) << "";
    EXPECT_TRUE(guitest::eventually([] { return zombieChildren() == 0; }));
    // The reaper has had the late failure; a step it posted would have run by the next one.
    onUi(app, [] {});
    // Each URL must have exactly one outcome.
    for (const Case& c : cases) EXPECT_EQ(of(c.url).size(), 1u) << c.url;
    EXPECT_EQ(of("steam://validate/waits").size(), 1u);
  });
  EXPECT_EQ(status, 0);
}

TEST(OpenUrl, AnOutcomeAfterTheApplicationIsGoneIsDropped) {
  fs::path dir = tempDir("late-opener");
  fs::path release = dir / "release";
  writeWaitingOpener(dir, release, 3);
  ScopedEnv path("PATH", dir.string() + ":" + std::getenv("PATH"));
  // The callback holds a copy of the shared counter, so use_count shows whether anything still
  // holds the callback.
  auto called = std::make_shared<std::atomic<int>>(0);
  {
    App app("org.example.late");
    // The App is destroyed while the opener still waits.
    ASSERT_FALSE(app.openUrl("steam://validate/1", [called](platform::MaybeError) { ++*called; }));
  }
  std::ofstream(release) << "";
  // The reaper lets go of the outcome once it is done with it.
  EXPECT_TRUE(guitest::eventually([&] { return called.use_count() == 1; }));
  EXPECT_EQ(zombieChildren(), 0);
  // The late failure comes after the App is gone and is never delivered.
  EXPECT_EQ(*called, 0);
  fs::remove_all(dir);
}

// Openers that wait on what they started are watched together, by one thread that the process
// holds and joins at its end, not by a thread each that nobody joins.
TEST(OpenUrl, OpenersStillRunningShareOneWatcher) {
  fs::path dir = tempDir("waiting-openers");
  fs::path release = dir / "release";
  writeWaitingOpener(dir, release, 0);
  ScopedEnv path("PATH", dir.string() + ":" + std::getenv("PATH"));
  // Counts the threads of this process through /proc/self/task.
  auto threads = [] { return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()); };
  long withOne = 0;
  {
    App app("org.example.openers");
    ASSERT_FALSE(app.openUrl("steam://validate/0"));
    // Measured after the first waiting opener is started, so a watcher thread started for it is
    // already counted.
    withOne = threads();
    for (int i = 1; i < 5; ++i) ASSERT_FALSE(app.openUrl("steam://validate/" + std::to_string(i)));
    // Four more waiting openers add no thread.
    EXPECT_EQ(threads(), withOne);
  }
  std::ofstream(release) << "";
  EXPECT_TRUE(guitest::eventually([] { return zombieChildren() == 0; }));
  // The watcher stays for the life of the process, so the count is unchanged after the App is
  // destroyed and the openers have exited.
  EXPECT_EQ(threads(), withOne);
  fs::remove_all(dir);
}

TEST(Startup, NoDisplayIsLoggedAndRunReturnsOneAtOnce) {
  // No X server is expected on :987. run must return 1 within 5 seconds, even with a window shown
  // and a step posted.
  ScopedEnv display("DISPLAY", ":987");
  platform::LogCapture log;
  App app("org.example.nodisplay");
  auto window = app.newWindow("Nowhere");
  window->setContent(std::make_shared<Label>("x"));
  window->show();
  app.post([] {});
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(app.run(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_NE(log.text().find("Cannot open the display :987: "), std::string::npos) << log.text();
}

TEST(Startup, NoOpenGlIsLoggedAndRunReturnsOne) {
  // Xvfb without the GLX extension gives a display but no OpenGL. The test is skipped when the
  // server cannot start.
  testsupport::XServer server({"-extension", "GLX"}, "640x480x24");
  if (!server.started()) GTEST_SKIP() << "Xvfb is not installed";
  ScopedEnv display("DISPLAY", server.display());
  platform::LogCapture log;
  App app("org.example.nogl");
  auto window = app.newWindow("No GL");
  window->setContent(std::make_shared<Label>("x"));
  window->show();
  EXPECT_EQ(app.run(), 1);
  EXPECT_NE(log.text().find("Cannot open a window with an OpenGL 3 context: "), std::string::npos) << log.text();
}

// Runs in a process of its own (below), on a screen whose X resources say Xft.dpi 192: the
// window is twice its size in units, and the pointer, in device pixels, still lands on the
// widget under it.
TEST(Startup, OnATwiceAsDenseScreenAClickReachesTheWidgetUnderThePointer) {
  // Does anything only in the child started by DenseScreenChild, which sets this variable and a
  // display at 192 dpi.
  if (!std::getenv("TOOLKIT_TEST_DENSE")) GTEST_SKIP() << "runs as a child of DenseScreenChild";
  App app("org.example.dense");
  auto window = app.newWindow("Dense window");
  std::atomic<int> first{0}, second{0};
  auto a = std::make_shared<Button>("First", [&] { ++first; });
  auto b = std::make_shared<Button>("Second", [&] { ++second; });
  window->setContent(std::make_shared<VBox>(std::vector<WidgetPtr>{a, b}));
  window->show();
  std::thread driver([&] {
    // The driver finds the X window and its geometry. It asks the UI thread, through a posted
    // step, for the window size and the centre of the second button in units, then waits on the
    // promise.
    auto id = guitest::findWindow("Dense window");
    EXPECT_TRUE(id);
    auto g = id ? guitest::geometry(*id) : std::nullopt;
    EXPECT_TRUE(g);
    std::promise<std::pair<Size, Position>> asked;
    app.post([&] {
      asked.set_value({window->size(), Position{b->position().x + b->size().width / 2,
                                                b->position().y + b->size().height / 2}});
    });
    auto [size, centre] = asked.get_future().get();
    if (g) {
      // At Xft.dpi 192 the device size is twice the size in units. The click goes to twice the
      // centre in device pixels and must reach the second button only.
      EXPECT_EQ(g->width, int(2 * size.width));
      EXPECT_EQ(g->height, int(2 * size.height));
      EXPECT_TRUE(guitest::click(*id, 2 * centre.x, 2 * centre.y));
      EXPECT_TRUE(guitest::eventually([&] { return second == 1; }));
    }
    // quit from the driver ends run with status 0.
    app.quit();
  });
  EXPECT_EQ(app.run(), 0);
  driver.join();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

TEST(Startup, DenseScreenChild) {
  // Runs the dense-screen test in a new process of this binary, filtered to that one test, with
  // DISPLAY on a 192 dpi Xvfb whose resources set Xft.dpi. Success is read from gtest's summary
  // line in the child's output.
  testsupport::XServer dense({"-dpi", "192"});
  if (!dense.started()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(dense.setResources("Xft.dpi:\t192\n"));
  ScopedEnv display("DISPLAY", dense.display());
  ScopedEnv child("TOOLKIT_TEST_DENSE", "1");
  auto out =
      guitest::output({"/proc/self/exe", "--gtest_filter=Startup.OnATwiceAsDenseScreenAClickReachesTheWidgetUnderThePointer"});
  ASSERT_TRUE(out) << "the child failed";
  EXPECT_NE(out->find("[  PASSED  ] 1 test"), std::string::npos) << *out;
}

// Runs in a process of its own (below), with fontconfig pointed at an empty configuration.
TEST(Startup, WithoutSystemFontsTheBuiltInFontDraws) {
  if (!std::getenv("TOOLKIT_TEST_NO_FONTS")) GTEST_SKIP() << "runs as a child of NoFontsChild";
  platform::LogCapture log;
  // Text can still be measured without any system font: the built-in font is used, and a message
  // about it is logged.
  EXPECT_GT(measureText("Patch!", {}, textSize()).width, 10);
  EXPECT_NE(log.text().find("No usable fonts found by fontconfig; using the built-in font"), std::string::npos)
      << log.text();
  // The window part runs only when a display is set.
  if (!std::getenv("DISPLAY")) return;
  App app("org.example.nofonts");
  auto window = app.newWindow("No fonts");
  window->setContent(std::make_shared<Label>("built-in"));
  window->show();
  // quit is posted from a step that was itself posted from a step, so the loop runs past its first
  // round of steps before it ends.
  app.post([&] { app.post([&] { app.quit(); }); });
  EXPECT_EQ(app.run(), 0);
}

TEST(Startup, NoFontsChild) {
  fs::path dir = tempDir("nofonts");
  {
    std::ofstream conf(dir / "fonts.conf");
    // A fontconfig file whose only font folder is a path that is never created, with its cache in
    // the temp folder, leaves fontconfig with no fonts.
    conf << "<?xml version=\"1.0\"?>\n<fontconfig><dir>" << (dir / "none").string() << "</dir><cachedir>"
         << (dir / "cache").string() << "</cachedir></fontconfig>\n";
  }
  ScopedEnv config("FONTCONFIG_FILE", (dir / "fonts.conf").string());
  ScopedEnv child("TOOLKIT_TEST_NO_FONTS", "1");
  // Runs the no-fonts test in a new process of this binary with that configuration, and checks
  // gtest's summary line in its output.
  auto out = guitest::output({"/proc/self/exe", "--gtest_filter=Startup.WithoutSystemFontsTheBuiltInFontDraws"});
  ASSERT_TRUE(out) << "the child failed";
  EXPECT_NE(out->find("[  PASSED  ] 1 test"), std::string::npos) << *out;
  fs::remove_all(dir);
}
