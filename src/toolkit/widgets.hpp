#pragma once
// Labels, buttons, selects and progress bars. Handlers run on the UI thread after the frame in
// which the input arrived, so a handler may replace the window's content.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/theme.hpp"
#include "toolkit/widget.hpp"

namespace toolkit {

// One line of text, leading alignment, no wrapping.
class Label : public Widget {
 public:
  explicit Label(std::string text = {}, TextStyle style = {});
  const std::string& text() const { return text_; }
  void setText(std::string text);
  const TextStyle& textStyle() const { return style_; }

  Size minSize() const override;
  void draw(Painter& painter) override;

 private:
  std::string text_;
  TextStyle style_;
};

class Button : public Widget {
 public:
  explicit Button(std::string text, std::function<void()> onTapped = {});
  const std::string& text() const { return text_; }
  void setText(std::string text);
  void setOnTapped(std::function<void()> onTapped);

  void enable();
  void disable();
  bool disabled() const { return disabled_; }

  Size minSize() const override;
  void draw(Painter& painter) override;

 private:
  std::string text_;
  std::function<void()> onTapped_;
  bool disabled_ = false;
};

// A drop-down list of texts. The selection is a text: empty while nothing is selected, and the
// placeholder shows then. Every text shows exactly as it is; an open list draws only the rows in
// view, so a list of hundreds of thousands costs what a short one does.
class Select : public Widget {
 public:
  using ChangeHandler = std::function<void(const std::string& selected)>;
  explicit Select(std::vector<std::string> options = {}, ChangeHandler onChanged = {});

  const std::vector<std::string>& options() const { return options_; }
  // Replaces the options. Keeps the selected text and runs no handler.
  void setOptions(std::vector<std::string> options);
  const std::string& placeholder() const { return placeholder_; }
  void setPlaceholder(std::string placeholder);
  void setOnChanged(ChangeHandler onChanged);

  const std::string& selected() const { return selected_; }
  // Selects the option equal to `text` and runs the change handler once, also when it was
  // selected already. A text that is not an option changes nothing.
  void setSelected(const std::string& text);
  // Selects nothing and runs the change handler with the empty text, every time.
  void clearSelected();

  Size minSize() const override;
  bool stretches() const override { return true; }
  void draw(Painter& painter) override;

 private:
  void updateSelected(std::string text);
  void findSelected();

  std::vector<std::string> options_;
  ChangeHandler onChanged_;
  std::string placeholder_;
  std::string selected_;
  // The first option equal to the selected text, or options_.size(): the row the list opens on.
  std::size_t selectedIndex_ = 0;
  // The widest option's text, measured once per set of options and fonts: layout asks every frame.
  struct Measured {
    unsigned fonts = 0;
    float textSize = 0;
    Size widest;
  };
  mutable std::optional<Measured> widestOption_;
};

// A determinate bar. The value is brought into [min, max] on every refresh and measurement,
// before the text formatter is asked for the text; without a formatter it shows the percentage.
class ProgressBar : public Widget {
 public:
  using TextFormatter = std::function<std::string()>;
  ProgressBar();

  double min() const { return min_; }
  double max() const { return max_; }
  double value() const { return value_; }
  // Each setter refreshes the bar.
  void setMin(double min);
  void setMax(double max);
  void setValue(double value);
  void setTextFormatter(TextFormatter formatter);
  // The text the bar shows, as of the last refresh or measurement.
  const std::string& text() const { return text_; }

  void refresh() override;
  Size minSize() const override;
  bool stretches() const override { return true; }
  void draw(Painter& painter) override;

 private:
  void update() const;

  double min_ = 0, max_ = 1;
  mutable double value_ = 0;  // clamped when measured
  TextFormatter formatter_;
  mutable std::string text_;
};

// An indeterminate bar: a moving band while it runs. Showing it starts it, hiding it stops it.
class ProgressBarInfinite : public Widget {
 public:
  ProgressBarInfinite();
  void start();
  void stop();
  bool running() const { return running_; }

  void show() override;
  void hide() override;
  Size minSize() const override;
  bool stretches() const override { return true; }
  void draw(Painter& painter) override;

 private:
  bool running_ = true;
  double startedAt_ = 0;
};

}  // namespace toolkit
