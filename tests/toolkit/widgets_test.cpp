/*
 * Checks Select, ProgressBar and ProgressBarInfinite: when the selection handler runs and what it
 * sees, how the progress value is clamped before the text formatter is called, and how minSize
 * follows the measured text. Sizes are compared with measureText at default font options and
 * textSize(), so the expectations follow the font in use.
 */
#include "toolkit/widgets.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/text.hpp"

using namespace toolkit;

TEST(Select, SetSelectedRunsTheHandlerEveryTimeAndSetOptionsNever) {
  std::vector<std::string> seen;
  // The options hold "b" twice, and selection goes by text.
  Select select({"a", "b", "b"}, [&](const std::string& s) { seen.push_back(s); });
  select.setPlaceholder("pick one");
  EXPECT_EQ(select.selected(), "");

  select.setSelected("b");  // a duplicate option still runs the handler once
  select.setSelected("b");  // the option already selected runs it again
  select.setSelected("zzz");  // not an option: nothing
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "b"}));
  EXPECT_EQ(select.selected(), "b");

  select.setOptions({"c"});  // keeps the selected text, runs nothing
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(select.selected(), "b");

  // clearSelected runs the handler with an empty string every time, even when the selection is
  // already clear.
  select.clearSelected();
  select.clearSelected();
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "b", "", ""}));
  EXPECT_EQ(select.selected(), "");
}

TEST(Select, HandlerSeesTheNewSelectionAndMayReplaceItself) {
  Select select({"x", "y"});
  std::string inHandler;
  int calls = 0;
  select.setOnChanged([&](const std::string&) {
    // Inside the handler, selected() already returns the new value. Replacing the handler from
    // within it takes effect at once, so the second setSelected calls nothing.
    inHandler = select.selected();
    ++calls;
    select.setOnChanged({});
  });
  select.setSelected("y");
  select.setSelected("x");
  EXPECT_EQ(inHandler, "y");
  EXPECT_EQ(calls, 1);
}

TEST(Select, MinimumWidthFitsTheWidestOptionAndThePlaceholder) {
  Select select({"short"});
  select.setPlaceholder("a placeholder that is quite long");
  Size min = select.minSize();
  float withPlaceholder = min.width;
  // The text, and beside it the arrow button, a square as high as the frame.
  EXPECT_GE(withPlaceholder, measureText("a placeholder that is quite long", {}, textSize()).width + min.height);
  select.setOptions({"an option that is far far longer than the placeholder text"});
  // A longer option pushes the minimum width past the one the placeholder set.
  EXPECT_GT(select.minSize().width, withPlaceholder);
}

TEST(ProgressBar, ValueIsClampedBeforeTheFormatterIsAsked) {
  ProgressBar bar;
  std::vector<double> seen;
  // The formatter reads value() and max() from the bar itself and records each value it is shown.
  bar.setTextFormatter([&] {
    seen.push_back(bar.value());
    return std::to_string(int(bar.value())) + " of " + std::to_string(int(bar.max()));
  });
  struct Case {
    double min, max, value, shown;
  };
  // Traces: 12 in the range 0 to 10 shows 10, -4 shows 0, 1 with a min of 5 shows 5, and 7 with
  // min and max both 0 shows 0. The stored value is the clamped one too.
  for (Case c : {Case{0, 10, 3, 3}, Case{0, 10, 12, 10}, Case{0, 10, -4, 0}, Case{5, 10, 1, 5}, Case{0, 0, 7, 0}}) {
    SCOPED_TRACE(c.value);
    bar.setMin(c.min);
    bar.setMax(c.max);
    seen.clear();
    bar.setValue(c.value);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), c.shown);
    EXPECT_EQ(bar.value(), c.shown);
  }
  // The last case leaves both value and max at 0, so the formatter's text is "0 of 0".
  EXPECT_EQ(bar.text(), "0 of 0");
}

TEST(ProgressBar, MeasuringAsksTheFormatterAndFitsItsText) {
  ProgressBar bar;
  int asked = 0;
  std::string text = "1";
  bar.setTextFormatter([&] {
    ++asked;
    return text;
  });
  int before = asked;
  // Each minSize call asks the formatter once.
  bar.minSize();
  EXPECT_EQ(asked, before + 1);
  text = "512KiB of 1MiB (50%)";
  Size wide = bar.minSize();  // no refresh in between: measuring alone picks up the new text
  EXPECT_EQ(bar.text(), text);
  float inner = defaultTheme()->size(sizeName::innerPadding);
  // The width fits the formatter's current text plus innerPadding on both sides.
  EXPECT_FLOAT_EQ(wide.width, measureText(text, {}, textSize()).width + 2 * inner);
}

TEST(ProgressBar, WithoutAFormatterShowsThePercentage) {
  ProgressBar bar;
  bar.setMax(4);
  bar.setValue(1);
  // A value of 1 in a range up to 4 from the default minimum shows as 25%.
  EXPECT_EQ(bar.text(), "25%");
}

TEST(ProgressBarInfinite, ShowStartsAndHideStops) {
  ProgressBarInfinite bar;
  // A new bar is already running. hide stops it, start runs it while it stays hidden, and show
  // starts it again after stop.
  EXPECT_TRUE(bar.running());
  bar.hide();
  EXPECT_FALSE(bar.running());
  EXPECT_FALSE(bar.visible());
  bar.start();  // starts without showing
  EXPECT_TRUE(bar.running());
  EXPECT_FALSE(bar.visible());
  bar.stop();
  bar.show();
  EXPECT_TRUE(bar.running());
  EXPECT_TRUE(bar.visible());
}
