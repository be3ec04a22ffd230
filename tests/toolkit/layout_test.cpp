/*
 * Checks the box, border and wrapping-grid layouts by comparing minSize() results, and the
 * positions and sizes that layout() gives children, against fixed-size widgets. Expected values
 * are built from the theme's padding, read at run time through pad(), so they follow whatever the
 * default theme sets. A container places its children inside its own rectangle, so each placement
 * test calls move() and resize() on it before layout(). Hidden children take no space and no
 * padding, in every container shown here.
 */
#include "toolkit/layout.hpp"

#include <gtest/gtest.h>

#include "toolkit/text.hpp"
#include "toolkit/theme.hpp"
#include "toolkit/widgets.hpp"

using namespace toolkit;

namespace {

// A widget of a given minimum size.
class Block : public Widget {
 public:
  // Block reports the given size as its minimum and draws nothing, so an expected layout depends
  // only on these numbers.
  explicit Block(Size min) : min_(min) {}
  Size minSize() const override { return min_; }
  void draw(Painter&) override {}

 private:
  Size min_;
};

// block builds a fixed-size child; pad returns the theme's padding, the gap the containers put
// between visible children.
std::shared_ptr<Block> block(float w, float h) { return std::make_shared<Block>(Size{w, h}); }
float pad() { return defaultTheme()->size(sizeName::padding); }

}  // namespace

TEST(Layout, BoxesAddPaddingBetweenVisibleChildrenOnly) {
  auto a = block(10, 20), b = block(30, 5), c = block(100, 100);
  c->hide();
  VBox v({a, b, c});
  // For the VBox, width is the widest visible child (30) and height is the sum of the visible
  // heights (20 + 5) with one padding between the two. Hidden c adds neither size nor padding. The
  // HBox mirrors this: 10 + 30 wide, 20 high.
  EXPECT_EQ(v.minSize(), (Size{30, 25 + pad()}));
  HBox h({a, c, b});
  EXPECT_EQ(h.minSize(), (Size{40 + pad(), 20}));
  c->show();
  // Once c is shown there are three visible children and so two paddings: 20 + 5 + 100 = 125, and
  // the width becomes c's 100.
  EXPECT_EQ(v.minSize(), (Size{100, 125 + 2 * pad()}));
  a->hide();
  b->hide();
  c->hide();
  // With every child hidden the box has zero size; no padding is counted when nothing is visible.
  EXPECT_EQ(v.minSize(), (Size{0, 0}));
}

TEST(Layout, BoxesPlaceChildrenInOrderAtFullWidthOrHeight) {
  auto a = block(10, 20), hidden = block(50, 50), b = block(30, 5);
  hidden->hide();
  VBox v({a, hidden, b});
  v.move({100, 200});
  v.resize({300, 400});
  v.layout();
  // The hidden child takes no slot, so b sits one padding below a's bottom edge at 200 + 20. Each
  // visible child gets the box's full width of 300 and only its own minimum height.
  EXPECT_EQ(a->position(), (Position{100, 200}));
  EXPECT_EQ(a->size(), (Size{300, 20}));
  EXPECT_EQ(b->position(), (Position{100, 220 + pad()}));
  EXPECT_EQ(b->size(), (Size{300, 5}));
}

TEST(Layout, BorderCentreTakesWhatTheEdgesLeave) {
  auto top = block(50, 10), bottom = block(20, 8), left = block(15, 30), right = block(25, 12), centre = block(40, 35);
  Border border(top, bottom, left, right, {centre});
  float p = pad();
  // The minimum width adds left, centre and right with a padding between each; the height adds
  // top, centre and bottom the same way.
  EXPECT_EQ(border.minSize(), (Size{15 + p + 40 + p + 25, 10 + p + 35 + p + 8}));
  border.move({0, 0});
  border.resize({500, 300});
  border.layout();
  // In a 500 by 300 border the centre starts one padding past the left and top edges and takes all
  // the room that is left. The right edge is flush with the right side and starts below the top
  // edge plus padding; the bottom is flush with the bottom side at x 0.
  EXPECT_EQ(centre->position(), (Position{15 + p, 10 + p}));
  EXPECT_EQ(centre->size(), (Size{500 - 15 - 25 - 2 * p, 300 - 10 - 8 - 2 * p}));
  EXPECT_EQ(right->position(), (Position{500 - 25, 10 + p}));
  EXPECT_EQ(bottom->position(), (Position{0, 300 - 8}));
}

TEST(Layout, BorderLeavesOutMissingAndHiddenEdges) {
  auto top = block(500, 30), bottom = block(60, 20), centre = block(40, 35);
  Border border(top, bottom, nullptr, nullptr, {});
  // The top is hidden after the border is built and still drops out, so minSize reads the current
  // visibility rather than what it was at construction.
  top->hide();
  // Only the bottom stays; no centre and no padding for what is absent.
  EXPECT_EQ(border.minSize(), (Size{60, 20 + pad()}));
  Border withCentre(nullptr, nullptr, block(10, 10), nullptr, {centre});
  // With only a left edge and a centre, the width is 10 + padding + 40 and the height is the
  // taller of the two, 35.
  EXPECT_EQ(withCentre.minSize(), (Size{10 + pad() + 40, 35}));
}

TEST(Layout, GridWrapIsOneCellAndSizesItsChildToTheCell) {
  auto label = std::make_shared<Label>("a rather long text that is wider than the cell");
  // The label's text is wider than 120, yet the grid's minimum is one cell, so a GridWrap's
  // minimum does not follow its children's minimum widths.
  GridWrap grid(Size{120, 30}, {label});
  EXPECT_EQ(grid.minSize(), (Size{120, 30}));
  grid.move({5, 6});
  grid.resize({800, 30});
  grid.layout();
  // Even with 800 units of width available, the child is sized to the 120 by 30 cell and placed at
  // the grid's own origin.
  EXPECT_EQ(label->size(), (Size{120, 30}));
  EXPECT_EQ(label->position(), (Position{5, 6}));
}

TEST(Layout, GridWrapWrapsCellsThatDoNotFitTheWidth) {
  auto a = block(1, 1), b = block(1, 1), c = block(1, 1);
  GridWrap grid(Size{100, 10}, {a, b, c});
  grid.resize({210, 50});
  grid.layout();
  // b sits one cell plus one padding to the right of a. A third cell would end past 210, so c
  // wraps to a new row, one cell height plus one padding down.
  EXPECT_EQ(b->position(), (Position{100 + pad(), 0}));
  EXPECT_EQ(c->position(), (Position{0, 10 + pad()}));
}

TEST(Layout, LabelMinimumSizeIsItsMeasuredTextPlusInnerPadding) {
  Label label("0000000000");
  // measureText with empty font options and the default text size is the reference; the label adds
  // innerPadding on each side of the measured text.
  Size text = measureText("0000000000", {}, textSize());
  float inner = defaultTheme()->size(sizeName::innerPadding);
  EXPECT_GT(text.width, 50);
  EXPECT_GT(text.height, textSize());
  EXPECT_EQ(label.minSize(), (Size{text.width + 2 * inner, text.height + 2 * inner}));
  // Fifty zeros are five times ten: the measurement adds up glyph advances.
  EXPECT_FLOAT_EQ(measureText(std::string(50, '0'), {}, textSize()).width, 5 * text.width);
}

// A row wider than its minimum (a window that a longer text elsewhere has widened): the spare
// width goes to what stretches, so a button at the end stays at the right edge.
TEST(Layout, AnHBoxGivesItsSpareWidthToTheChildrenThatStretch) {
  struct Case {
    const char* name;
    std::vector<bool> stretching;  // per child: a layout that stretches, or a button that does not
    std::vector<float> widths;     // of 40, 30 and 20 with 60 to spare
  };
  const Case cases[] = {
      {"the middle one stretches", {false, true, false}, {40, 90, 20}},
      {"two share the spare width", {true, false, true}, {70, 30, 50}},
      {"none stretches: the spare width stays at the end", {false, false, false}, {40, 30, 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<WidgetPtr> children;
    const float mins[] = {40, 30, 20};
    // An empty GridWrap is the child that stretches and a Block the one that does not; both get
    // the same minimum widths of 40, 30 and 20.
    for (std::size_t i = 0; i < 3; ++i) {
      if (c.stretching[i])
        children.push_back(std::make_shared<GridWrap>(Size{mins[i], 10}, std::vector<WidgetPtr>{}));
      else
        children.push_back(block(mins[i], 10));
    }
    HBox row(children);
    // The minimum is 40 + 30 + 20 = 90 plus two paddings, and the row is made 60 wider. With two
    // stretching children the 60 is split evenly (40 + 30 = 70, 20 + 30 = 50); with none, each
    // child keeps its minimum and the 60 is left after the last one.
    const float min = 90 + 2 * pad();
    EXPECT_EQ(row.minSize().width, min);
    row.move({5, 0});
    row.resize({min + 60, 10});
    row.layout();
    // Positions start at the row's x of 5 and advance by each expected width plus one padding.
    float x = 5;
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(children[i]->position().x, x) << i;
      EXPECT_EQ(children[i]->size().width, c.widths[i]) << i;
      x += c.widths[i] + pad();
    }
  }
  // The game-path row: caption, path cell, folder button.
  auto caption = std::make_shared<Label>("Game path:");
  auto cell = std::make_shared<GridWrap>(Size{300, 30}, std::vector<WidgetPtr>{std::make_shared<Label>("/games")});
  auto button = std::make_shared<Button>("Select the game folder");
  HBox row({caption, cell, button});
  // The caption and the button keep their minimum widths, so the cell takes the whole 70 to spare
  // and the button's right edge lands on the row's right edge.
  const float min = row.minSize().width;
  row.resize({min + 70, 30});
  row.layout();
  EXPECT_EQ(caption->size().width, caption->minSize().width);
  EXPECT_EQ(button->size().width, button->minSize().width);
  EXPECT_FLOAT_EQ(button->position().x + button->size().width, min + 70);
}
