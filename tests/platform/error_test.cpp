/*
 * Checks that wrapping an error prefixes the outer text and keeps the inner error as its cause,
 * and that a kind is found anywhere down the cause chain. Also checks that each logged line ends
 * in exactly one line feed, and that a format that does not fit its arguments is logged as
 * written.
 */
#include "platform/error.hpp"

#include <gtest/gtest.h>

#include "platform/log.hpp"

using platform::Error;
using platform::ErrorKind;

TEST(Error, WrappingKeepsTheCauseAndPrefixesItsText) {
  Error inner("disk full");
  Error outer = Error::wrap("failed writing to disk (full?): ", inner);
  EXPECT_EQ(outer.text(), "failed writing to disk (full?): disk full");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->text(), "disk full");
}

TEST(Error, KindIsFoundAnywhereInTheChain) {
  Error rollback("rename failed", ErrorKind::rollbackFailed);
  Error chain = Error::wrap("attempting to update: ", Error::wrap("apply: ", rollback));
  EXPECT_TRUE(chain.has(ErrorKind::rollbackFailed));
  // find returns the error that carries the kind, not a wrapper above it.
  EXPECT_EQ(chain.find(ErrorKind::rollbackFailed)->text(), "rename failed");
  EXPECT_FALSE(Error::wrap("x: ", Error("y")).has(ErrorKind::rollbackFailed));
}

TEST(Log, LinesAreWholeAndEndInOneLineFeed) {
  platform::LogCapture capture;
  platform::logLine("Disabled patch button");
  // The format's own line feed is kept and no second one is added.
  platform::logf("Wrote file '%s'\n", std::string("a.dll"));
  platform::logf("count %d", 3);
  EXPECT_EQ(capture.text(), "Disabled patch button\nWrote file 'a.dll'\ncount 3\n");
}

TEST(Log, AFormatThatDoesNotFitItsArgumentsIsLoggedAsWritten) {
  platform::LogCapture capture;
  platform::logf("%d files", std::string("three"));
  EXPECT_EQ(capture.text(), "%d files\n");
}
