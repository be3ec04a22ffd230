#include "toolkit/preferences.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/log.hpp"
#include "support/child_process.hpp"

namespace fs = std::filesystem;
using toolkit::Preferences;

namespace {

class PreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("toolkit-prefs-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path file() const { return dir_ / "org.example.app" / "preferences.json"; }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }

  fs::path dir_;
};

}  // namespace

TEST_F(PreferencesTest, ValuesPersistBetweenRunsAndRemovedOnesAreGone) {
  {
    Preferences prefs(file());
    EXPECT_EQ(prefs.string("gameFolder"), "");
    EXPECT_FALSE(prefs.setString("gameFolder", "/games/Vorlith \"quoted\" ünïcode"));
    EXPECT_FALSE(prefs.setString("other", "x"));
  }
  {
    Preferences prefs(file());
    EXPECT_EQ(prefs.string("gameFolder"), "/games/Vorlith \"quoted\" ünïcode");
    EXPECT_FALSE(prefs.removeValue("gameFolder"));
  }
  Preferences prefs(file());
  EXPECT_EQ(prefs.string("gameFolder"), "");
  EXPECT_EQ(prefs.string("other"), "x");
  EXPECT_FALSE(fs::exists(fs::path(file()) += ".tmp"));
}

TEST_F(PreferencesTest, ACorruptFileReadsAsEmptyIsLoggedAndIsReplacedOnTheNextWrite) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  for (const Case& c : {Case{"truncated", "{\"gameFolder\": \"/ga"}, Case{"not an object", "[1, 2]"},
                        Case{"binary", std::string("\x00\xff\x13", 3)}}) {
    SCOPED_TRACE(c.name);
    write(file(), c.bytes);
    platform::LogCapture log;
    Preferences prefs(file());
    EXPECT_EQ(prefs.string("gameFolder"), "");
    EXPECT_NE(log.text().find("is not valid; starting with empty preferences"), std::string::npos) << log.text();
    EXPECT_FALSE(prefs.setString("gameFolder", "/new"));
    EXPECT_EQ(Preferences(file()).string("gameFolder"), "/new");
  }
}

// A directory once threw out of the constructor and a FIFO blocked it for good: both read as an
// invalid store. In a child with an alarm, so that a hang fails instead of stalling the suite.
TEST_F(PreferencesTest, ADirectoryOrFifoInTheFilesPlaceReadsAsInvalidWithoutWaiting) {
  for (bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "FIFO" : "directory");
    fs::remove_all(file().parent_path());
    fs::create_directories(file().parent_path());
    if (fifo) {
      ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    } else {
      fs::create_directory(file());
    }
    EXPECT_TRUE(testsupport::passesInChild([&] {
      ::alarm(10);
      platform::LogCapture log;
      Preferences prefs(file());
      bool ok = prefs.string("gameFolder").empty() &&
                log.text() == "Preferences file " + file().string() + " is not valid; starting with empty preferences\n";
      if (!ok) std::fputs(log.text().c_str(), stderr);
      return ok;
    }));
  }
}

TEST_F(PreferencesTest, NonTextValuesAreIgnored) {
  write(file(), R"({"gameFolder": 3, "name": "ok"})");
  Preferences prefs(file());
  EXPECT_EQ(prefs.string("gameFolder"), "");
  EXPECT_EQ(prefs.string("name"), "ok");
}

TEST_F(PreferencesTest, AFailedWriteIsReportedAndTheValueStaysInMemory) {
  // A file where the folder should be: the store cannot be written.
  write(dir_ / "blocked", "");
  Preferences prefs(dir_ / "blocked" / "preferences.json");
  platform::LogCapture log;
  auto error = prefs.setString("gameFolder", "/x");
  ASSERT_TRUE(error);
  EXPECT_EQ(prefs.string("gameFolder"), "/x");
  EXPECT_NE(log.text().find("Cannot save the preferences: "), std::string::npos);
}

TEST_F(PreferencesTest, TheStoreLivesUnderXdgConfigHomeOrHomeConfig) {
  const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
  std::string saved = savedXdg ? savedXdg : "";
  std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(Preferences::fileForApp("org.starwake.patcher"), fs::path("/cfg/org.starwake.patcher/preferences.json"));
  ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored, as the XDG rules say
  ::setenv("HOME", "/home/p", 1);
  EXPECT_EQ(Preferences::fileForApp("a.b"), fs::path("/home/p/.config/a.b/preferences.json"));
  ::setenv("HOME", savedHome.c_str(), 1);
  if (savedXdg)
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
}
