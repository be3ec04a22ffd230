/*
 * Exercises the JSON preferences store: values written through setString and removeValue are read
 * back by a fresh Preferences on the same file, and corrupt, unreadable or unwritable files are
 * checked for what gets logged and returned. setString and removeValue return an error value that
 * is false on success and true on failure, which is why most calls sit inside EXPECT_FALSE. Each
 * test gets its own folder under the system temp directory, created in SetUp and removed in
 * TearDown. fileForApp is checked against XDG_CONFIG_HOME, HOME and the password database.
 */
#include "toolkit/preferences.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/log.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using toolkit::Preferences;

namespace {

class PreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name holds the process id and the test name, so concurrent test processes and
    // separate tests do not collide; remove_all first clears anything left by an earlier run.
    dir_ = fs::temp_directory_path() / ("toolkit-prefs-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The store lies one folder below dir_, and that folder is not created beforehand, so writing
  // the store has to create it.
  fs::path file() const { return dir_ / "org.example.app" / "preferences.json"; }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // Reads the whole file as bytes; a missing file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    // Writes raw bytes, creating parent folders first, to plant content before a Preferences opens
    // the file.
    std::ofstream(p, std::ios::binary) << bytes;
  }

  fs::path dir_;
};

}  // namespace

TEST_F(PreferencesTest, ValuesPersistBetweenRunsAndRemovedOnesAreGone) {
  {
    // Each block destroys its Preferences before the next one opens the file, so every read comes
    // from disk. The value holds quotes and non-ASCII text, which must survive JSON escaping both
    // ways.
    Preferences prefs(file());
    EXPECT_EQ(prefs.string("gameFolder"), "");
    EXPECT_FALSE(prefs.setString("gameFolder", "/games/Vorlith \"quoted\" ünïcode"));
    EXPECT_FALSE(prefs.setString("other", "x"));
  }
  {
    Preferences prefs(file());
    EXPECT_EQ(prefs.string("gameFolder"), "/games/Vorlith \"quoted\" ünïcode");
    // A removal is persisted as well, and the other key written earlier stays.
    EXPECT_FALSE(prefs.removeValue("gameFolder"));
  }
  Preferences prefs(file());
  EXPECT_EQ(prefs.string("gameFolder"), "");
  EXPECT_EQ(prefs.string("other"), "x");
  // No temporary file is left beside the store after the writes.
  EXPECT_FALSE(fs::exists(fs::path(file()) += ".tmp"));
}

// A folder path need not be UTF-8; stored with replacement characters it was forgotten at the
// next start. A UTF-8 value stays a plain JSON string.
TEST_F(PreferencesTest, AValueThatIsNotUtf8ReadsBackByteForByte) {
  const std::string latin1 = "/games/Vorlith f\xfcr Spieler";
  const std::string broken = "/games/\xc3\x28\xff\x80";
  {
    // All three values go into one store, so a value that is not UTF-8 must not spoil the others
    // when they are written together.
    Preferences prefs(file());
    EXPECT_FALSE(prefs.setString("gameFolder", latin1));
    EXPECT_FALSE(prefs.setString("other", broken));
    EXPECT_FALSE(prefs.setString("plain", "/games/ünïcode"));
  }
  Preferences prefs(file());
  EXPECT_EQ(prefs.string("gameFolder"), latin1);
  EXPECT_EQ(prefs.string("other"), broken);
  EXPECT_EQ(prefs.string("plain"), "/games/ünïcode");
  // The file must hold the key and value separated by ": ", with the non-ASCII characters written
  // as they are, not escaped.
  EXPECT_NE(read(file()).find("\"plain\": \"/games/ünïcode\""), std::string::npos) << read(file());
}

TEST_F(PreferencesTest, ACorruptFileReadsAsEmptyIsLoggedAndIsReplacedOnTheNextWrite) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Three kinds of bad content: JSON cut off mid-string, valid JSON that is not an object, and raw
  // binary. The binary case starts with a NUL byte, so it needs the explicit length of 3.
  for (const Case& c : {Case{"truncated", "{\"gameFolder\": \"/ga"}, Case{"not an object", "[1, 2]"},
                        Case{"binary", std::string("\x00\xff\x13", 3)}}) {
    SCOPED_TRACE(c.name);
    write(file(), c.bytes);
    // The capture starts before the constructor, because the complaint is logged while the file is
    // loaded.
    platform::LogCapture log;
    Preferences prefs(file());
    EXPECT_EQ(prefs.string("gameFolder"), "");
    EXPECT_NE(log.text().find("is not valid; starting with empty preferences"), std::string::npos) << log.text();
    // A write after a bad load replaces the file, and a new Preferences then reads it as valid.
    EXPECT_FALSE(prefs.setString("gameFolder", "/new"));
    EXPECT_EQ(Preferences(file()).string("gameFolder"), "/new");
  }
}

// A directory once threw out of the constructor and a FIFO blocked it for good: both read as an
// invalid store. In a child with an alarm, so that a hang fails instead of stalling the suite.
TEST_F(PreferencesTest, ADirectoryOrFifoInTheFilesPlaceReadsAsInvalidWithoutWaiting) {
  // Both passes reuse the same path: the app folder is recreated empty, then a directory or a FIFO
  // is put where the file should be.
  for (bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "FIFO" : "directory");
    fs::remove_all(file().parent_path());
    fs::create_directories(file().parent_path());
    if (fifo) {
      ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    } else {
      fs::create_directory(file());
    }
    // The lambda runs in a child process, and its boolean result decides pass or fail. alarm(10)
    // ends the child if opening the FIFO blocks. The log must hold exactly one line naming the
    // path.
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
  // A number is not text, so string() returns empty for that key while the other key still loads.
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
  // The failure is both returned and logged, yet the new value is still readable from the same
  // object.
  ASSERT_TRUE(error);
  EXPECT_EQ(prefs.string("gameFolder"), "/x");
  EXPECT_NE(log.text().find("Cannot save the preferences: "), std::string::npos);
}

// Another user could plant a link at a fixed temporary name and have the player's own file
// overwritten through it; folders made for the store are the player's alone.
TEST_F(PreferencesTest, WritesNeverFollowAPlantedNameAndMakeFoldersPrivate) {
  const fs::path victim = dir_ / "victim.txt";
  write(victim, "the player's own file");
  fs::create_directories(file().parent_path());
  // The app folder gets mode 0755 and a symlink to victim is planted at the store path plus
  // ".tmp". The write must not go through the link, and it must still succeed.
  fs::permissions(file().parent_path(), fs::perms(0755));
  fs::create_symlink(victim, fs::path(file()) += ".tmp");
  Preferences prefs(file());
  EXPECT_FALSE(prefs.setString("gameFolder", "/x"));
  EXPECT_EQ(read(victim), "the player's own file");
  EXPECT_EQ(Preferences(file()).string("gameFolder"), "/x");
  // The store file ends with mode 0600 whatever the folder's mode.
  EXPECT_EQ(fs::status(file()).permissions(), fs::perms(0600));

  const fs::path fresh = dir_ / "config" / "org.example.app" / "preferences.json";
  // Every folder created for the store gets mode 0700, and only the app folder and the file are
  // left in the tree.
  EXPECT_FALSE(Preferences(fresh).setString("gameFolder", "/y"));
  EXPECT_EQ(fs::status(dir_ / "config").permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(fresh.parent_path()).permissions(), fs::perms(0700));
  EXPECT_EQ(testsupport::listTree(dir_ / "config"),
            (std::set<std::string>{"org.example.app", "org.example.app/preferences.json"}));
}

// Without HOME and XDG_CONFIG_HOME the home folder comes from the password database, never from
// a folder that other users share.
TEST_F(PreferencesTest, WithoutHomeTheStoreFollowsThePasswordDatabase) {
  const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
  const std::string xdg = savedXdg ? savedXdg : "";
  const char* savedHome = std::getenv("HOME");
  const std::string home = savedHome ? savedHome : "";
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  const fs::path found = Preferences::fileForApp("a.b");
  // The environment is restored right after fileForApp, before any assertion; ASSERT_NE returns
  // from the test early and would otherwise leave HOME unset for later tests.
  if (savedHome) ::setenv("HOME", home.c_str(), 1);
  if (savedXdg) ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  // The expected path is the current user's home from getpwuid, followed by .config, the app id
  // and preferences.json.
  EXPECT_EQ(found, fs::path(entry->pw_dir) / ".config" / "a.b" / "preferences.json");
}

TEST_F(PreferencesTest, TheStoreLivesUnderXdgConfigHomeOrHomeConfig) {
  const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
  std::string saved = savedXdg ? savedXdg : "";
  std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  // An absolute XDG_CONFIG_HOME is used as given, with the app id and the file name appended.
  EXPECT_EQ(Preferences::fileForApp("org.starwake.patcher"), fs::path("/cfg/org.starwake.patcher/preferences.json"));
  ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored, as the XDG rules say
  ::setenv("HOME", "/home/p", 1);
  // With a relative XDG_CONFIG_HOME the store falls back to HOME/.config.
  EXPECT_EQ(Preferences::fileForApp("a.b"), fs::path("/home/p/.config/a.b/preferences.json"));
  ::setenv("HOME", savedHome.c_str(), 1);
  // Restores XDG_CONFIG_HOME, or unsets it if it was not set before.
  if (savedXdg)
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
}
