#include "ScriptCommand.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <ostream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/Cli.h"
#include "app/StopSignals.h"
#include "app/script/ScriptParser.h"
#include "dialogs/ManualViewController.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/RUZIzaverido.h"
#include "measurement/foundation/APMEvent.h"
#include "measurement/reporters/APMSessionReporter.h"
#include "measurement/startup/MeasurementStartup.h"
#include "platform/appcore/ZIZApp.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Utf8.h"
#include "platform/material/Material.h"
#include "platform/onboard/OnboardViewController.h"
#include "platform/render/Renderer.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/MainQueueLink.h"
#include "platform/ui/Label.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Touch.h"
#include "platform/ui/Window.h"
#include "screens/CalculateViewController.h"
#include "screens/SolutionViewController.h"

namespace app {

namespace ui = platform::ui;
using script::Command;

namespace {

// How far `settle` may move the clock before it gives up on work that never
// ends (a repeating timer).
constexpr double kSettleLimitSeconds = 600;
// How many times work may fall due within one `advance` before it gives up
// on a clock moved farther than anything could run through.
constexpr int kAdvanceStepLimit = 10'000;

// Whether the view and every view above it are visible.
bool isShown(const ui::View& view) {
  for (const ui::View* v = &view; v; v = v->superviewPointer()) {
    if (v->isHidden() || v->alpha() <= 0) return false;
  }
  return true;
}

// The visible views under `view` that `matches`, frontmost first.
void collectShown(const std::shared_ptr<ui::View>& view, const std::function<bool(ui::View&)>& matches,
                  std::vector<std::shared_ptr<ui::View>>& into) {
  if (!view || view->isHidden() || view->alpha() <= 0) return;
  const auto& subviews = view->subviews();
  for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) collectShown(*it, matches, into);
  if (matches(*view)) into.push_back(view);
}

// The texts a cell shows in its labels.
void collectTexts(const ui::View& view, std::vector<std::string>& into) {
  if (const auto* label = dynamic_cast<const ui::Label*>(&view)) into.push_back(label->text());
  for (const auto& subview : view.subviews()) collectTexts(*subview, into);
}

// How a command names what lies over the view it aimed at: as the user
// sees it, by its title or its kind.
std::string describeCover(const ui::ViewController& cover) {
  if (const auto* alert = dynamic_cast<const ui::AlertController*>(&cover)) {
    if (alert->alertTitle()) return "the alert \"" + *alert->alertTitle() + "\"";
    return "an alert";
  }
  if (dynamic_cast<const platform::onboard::OnboardViewController*>(&cover)) return "the introduction";
  if (const auto* manual = dynamic_cast<const shell::ManualViewController*>(&cover)) {
    const auto heading = manual->label.lock();
    return "the " + (heading ? heading->text() : std::string(shell::texts::kAssistance)) + " sheet";
  }
  if (dynamic_cast<const ui::ActivityViewController*>(&cover)) return "the share sheet";
  // The drawer's side panel, or a screen inside it.
  for (auto inner = cover.shared_from_this(); inner; inner = inner->parent()) {
    const auto drawer = std::dynamic_pointer_cast<platform::material::NavigationDrawerController>(inner->parent());
    if (drawer && drawer->leftViewController() == inner) return "the side menu";
  }
  if (!cover.title.empty()) return "the screen \"" + cover.title + "\"";
  if (cover.modalPresentationStyle == ui::ModalPresentationStyle::Popover) return "a popover";
  return cover.presentingViewController() ? "a presented screen" : "another screen";
}

// The script's text: a regular file that can be read, of text (UTF-8
// without control characters but the blanks). Else why not, as the system
// tells it, repeating none of the file's bytes.
platform::Result<std::string> readScript(const std::filesystem::path& file) {
  std::error_code error;
  const auto status = std::filesystem::status(file, error);
  if (error) return platform::Error{error.message()};
  if (std::filesystem::is_directory(status)) return platform::Error{"is a folder, not a script"};
  if (!std::filesystem::is_regular_file(status)) return platform::Error{"is not a regular file"};
  platform::Result<std::string> text = platform::files::readFile(file);
  if (!text) return platform::Error{std::strerror(text.error().systemError)};
  const std::string& bytes = text.value();
  const bool control = std::any_of(bytes.begin(), bytes.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && std::string_view("\t\n\v\f\r").find(c) == std::string_view::npos) || byte == 0x7f;
  });
  if (control || !platform::utf8::isValid(bytes))
    return platform::Error{"is not a script: it holds bytes that are not text"};
  return text;
}

// A 1-based row number, or none for anything else.
std::optional<int> rowNumber(const std::string& text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1) return std::nullopt;
  return value;
}

nlohmann::json toJson(const measurement::APMParameters& parameters);

nlohmann::json toJson(const measurement::APMValue& value) {
  if (value.isInt64()) return value.int64Value();
  if (value.isDouble()) return value.doubleValue();
  if (value.isString()) return *value.stringValue();
  nlohmann::json items = nlohmann::json::array();
  if (const auto* array = value.arrayValue()) {
    for (const auto& item : *array) items.push_back(toJson(item));
  }
  return items;
}

nlohmann::json toJson(const measurement::APMParameters& parameters) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [name, value] : parameters) object[name] = toJson(value);
  return object;
}

// What the run prints of the measurement component: the events the
// application handed over, matched with what became of them in storage.
// Outcomes arrive on the component's worker queue.
class EventLedger {
 public:
  void handed(const std::string& name, const measurement::RUZIzaverido::Parameters& parameters) {
    Handed entry{name, {}};
    if (parameters) {
      for (const auto& [key, value] : *parameters) entry.keys.insert(key);
    }
    std::lock_guard lock(mutex_);
    handed_.push_back(std::move(entry));
  }

  void stored(const measurement::APMEvent& event) {
    std::lock_guard lock(mutex_);
    outcomes_.push_back({true, event.origin(), event.name(), toJson(event.parameters())});
  }

  // An event handed to storage and not stored.
  void notStored(const measurement::APMEvent& event) {
    std::lock_guard lock(mutex_);
    outcomes_.push_back({false, event.origin(), event.name(), {}});
  }

  // One line per outcome since the last call, in the order the component
  // settled them: "stored NAME {...}" (naming what the application handed
  // over that it lacks) or "dropped NAME". Once `settled` (nothing waits to
  // be stored), one line per other event handed over and not stored.
  void print(std::ostream& out, bool settled) {
    std::lock_guard lock(mutex_);
    for (const Outcome& event : outcomes_) {
      // A screen view is stored as "_vs".
      const auto match =
          event.origin != measurement::RUZIzaverido::kAppOrigin
              ? handed_.end()
              : std::find_if(handed_.begin(), handed_.end(), [&](const Handed& handed) {
                  return handed.name == event.name ||
                         (handed.name == "screen_view" && event.name == "_vs");
                });
      if (!event.stored) {
        out << "dropped " << (match != handed_.end() ? match->name : event.name) << '\n';
        if (match != handed_.end()) handed_.erase(match);
        continue;
      }
      out << "stored " << event.name << ' ' << event.parameters.dump();
      if (match != handed_.end()) {
        std::string dropped;
        for (const std::string& key : match->keys) {
          if (event.parameters.contains(key) ||
              (match->name == "screen_view" && key.starts_with("screen_")))
            continue;
          dropped += (dropped.empty() ? "" : ", ") + key;
        }
        if (!dropped.empty()) out << " (dropped " << dropped << ')';
        handed_.erase(match);
      }
      out << '\n';
    }
    outcomes_.clear();
    if (!settled) return;
    for (const Handed& handed : handed_) out << "dropped " << handed.name << '\n';
    handed_.clear();
  }

 private:
  struct Handed {
    std::string name;
    std::set<std::string> keys;
  };
  struct Outcome {
    bool stored = false;
    std::string origin;
    std::string name;
    nlohmann::json parameters;
  };
  std::mutex mutex_;
  std::vector<Handed> handed_;
  std::vector<Outcome> outcomes_;
};

// What a script runs on: its clock, the main queue it drives, and the
// measurement component started on both. They stay for the rest of the
// process: the component's queues keep using them until its end. The clock
// starts at the real time, so what the run stores is dated as the next
// real start expects (else it is deleted as stale), and moves only as the
// script says. Whole seconds: the times the script advances by add up
// exactly, so an hour's engagement is 3600000 ms, not 3599999.
struct ScriptWorld {
  platform::ManualClock clock{std::floor(platform::SystemClock::shared().now()),
                              std::floor(platform::SystemClock::shared().uptime())};
  platform::MainQueue queue{platform::QueueOptions{&clock, nullptr}};
  std::shared_ptr<EventLedger> events = std::make_shared<EventLedger>();
  std::unique_ptr<measurement::MeasurementStartup> component;
};

ScriptWorld& newScriptWorld() {
  static platform::NoDestructor<std::vector<std::unique_ptr<ScriptWorld>>> worlds;
  return *worlds->emplace_back(std::make_unique<ScriptWorld>());
}

class ScriptRun {
 public:
  ScriptRun(ScriptWorld& world, const ScriptOptions& options, std::ostream& out)
      : clock_(world.clock), queue_(world.queue), world_(world), options_(options), out_(out) {}

  // Lets the application and the measurement component finish what they
  // were asked, without moving the clock, then prints what was stored. The
  // component first: what it reads of the screens on its own queues, it
  // reads as the step left them, before the main queue changes them.
  void finishWork() {
    do {
      settleComponent();
      finishPendingWork();
      settleComponent();
    } while (queue_.drain() > 0);
    // Events that wait for a lock held elsewhere are not dropped yet.
    world_.events->print(
        out_, !world_.component || world_.component->analytics().pendingEventCount() == 0);
  }

  // Hooks the effects up to the output; call before the start.
  void observe() {
    ui::Application& application = ui::Application::shared();
    application.setOpenHandler(
        [this](const ui::Url& url) { out_ << "opened " << url.absoluteString() << '\n'; });
    application.setShareHandler([this](const std::vector<std::shared_ptr<const ui::Image>>& items) {
      for (const auto& item : items) shareImage(*item);
      // Done with the image, the user closes the sheet, as in the window.
      if (auto sheet = find<ui::ActivityViewController>(true)) {
        ui::mainQueue().async([weak = std::weak_ptr<ui::ActivityViewController>(sheet)] {
          if (auto shown = weak.lock()) shown->dismiss(true);
        });
      }
    });
  }

  // Runs one command; the reason it could not act, or none.
  std::optional<std::string> run(const Command& command) {
    std::optional<std::string> failure = act(command);
    finishWork();
    if (!failure && effectFailure_) failure = std::exchange(effectFailure_, std::nullopt);
    return failure;
  }

 private:
  std::optional<std::string> act(const Command& command) {
    const std::string& name = command.name;
    if (name == "kind") {
      auto page = find<screens::CalculateViewController>();
      auto control = page ? page->segmentedControl.lock() : nullptr;
      if (!control) return std::string("no calculate page");
      const auto count = static_cast<double>(control->numberOfSegments());
      if (command.number < 0 || command.number >= count) return "no kind " + command.words[0];
      // The segments share the control's width.
      const double width = control->bounds().width() / count;
      return tapView(*control, "the kind control",
                     ui::Point{control->bounds().minX() + width * (command.number + 0.5), control->bounds().midY()});
    } else if (name == "operator") {
      auto page = find<screens::CalculateViewController>();
      if (!page || !page->operatorButton) return std::string("no calculate page");
      // Each layout with two terms has its own operator button.
      const auto shown = std::find_if(page->operatorButton->begin(), page->operatorButton->end(),
                                      [](const auto& button) { return isShown(*button); });
      if (shown == page->operatorButton->end()) return std::string("no operator button shown");
      if (auto failure = tapView(**shown, "the operator button")) return failure;
      finishPendingWork();
      auto list = find<ui::TableViewController>(true);
      if (!list) return "no operator " + command.words[0];
      return tapRow(*list->tableView(), static_cast<int>(command.number) + 1, "operator " + command.words[0]);
    } else if (name == "tap") {
      auto views = shownViews([&](ui::View& v) { return v.accessibilityIdentifier == command.rest; });
      if (views.empty()) return "no view \"" + command.rest + "\"";
      return tapFrontmost(views, "\"" + command.rest + "\"");
    } else if (name == "button") {
      auto views = shownViews([&](ui::View& v) {
        auto* button = dynamic_cast<ui::Button*>(&v);
        return button && button->titleForState(ui::ControlState::Normal) == command.rest;
      });
      if (views.empty()) return "no button \"" + command.rest + "\"";
      return tapFrontmost(views, "the button \"" + command.rest + "\"");
    } else if (name == "row") {
      return row(command.rest);
    } else if (name == "press") {
      auto page = find<screens::CalculateViewController>();
      if (!page || !page->keypadStackView) return std::string("no keypad");
      for (const std::string& key : command.words) {
        std::shared_ptr<ui::Button> found;
        for (const auto& row : page->keypadStackView->arrangedSubviews()) {
          for (const auto& view : row->subviews()) {
            auto button = ui::viewCast<ui::Button>(view);
            if (button && button->titleForState(ui::ControlState::Normal) == key) found = button;
          }
        }
        if (!found) return "no key \"" + key + "\"";
        if (auto failure = tapView(*found, "the key \"" + key + "\"")) return failure;
        finishPendingWork();
      }
    } else if (name == "delete" || name == "calculate" || name == "clear") {
      auto page = find<screens::CalculateViewController>();
      if (!page) return std::string("no calculate page");
      std::shared_ptr<ui::Button> button = name == "delete"      ? page->deleteButton
                                           : name == "calculate" ? page->calculateButton
                                                                 : page->clearAllButton;
      if (!button) return "no " + name + " button";
      return tapView(*button, "the " + name + " button");
    } else if (name == "share") {
      auto page = find<screens::SolutionViewController>();
      if (!page || !page->shareButton || page->shareButton->isHidden())
        return std::string("nothing to share");
      return tapView(*page->shareButton, "the share button");
    } else if (name == "alert") {
      auto alert = find<ui::AlertController>(true);
      if (!alert) return std::string("no alert");
      if (!alert->tap(command.rest)) return "the alert has no button \"" + command.rest + "\"";
    } else if (name == "background" || name == "foreground") {
      ui::Application& application = ui::Application::shared();
      const bool inBackground = application.state() == ui::ApplicationState::Background;
      if (name == "background") {
        if (inBackground) return std::string("already in the background");
        application.resignActive();
        application.enterBackground();
      } else {
        if (!inBackground) return std::string("not in the background");
        application.enterForeground();
        application.becomeActive();
      }
    } else if (name == "advance") {
      return advance(command.number);
    } else if (name == "settle") {
      return settle();
    } else if (name == "snapshot") {
      return snapshot(command.rest);
    } else if (name == "dump") {
      auto window = ui::Application::shared().keyWindow();
      window->layoutIfNeeded();
      out_ << window->dumpTree();
    }
    return std::nullopt;
  }

  // The last controller of the class on screen; `presentedOnly` leaves out
  // those that are not presented.
  template <class T>
  std::shared_ptr<T> find(bool presentedOnly = false) const {
    std::vector<std::shared_ptr<ui::ViewController>> all;
    if (auto window = ui::Application::shared().keyWindow()) all = window->allViewControllers();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (presentedOnly && !(*it)->presentingViewController()) continue;
      if (auto found = std::dynamic_pointer_cast<T>(*it)) return found;
    }
    return nullptr;
  }

  std::vector<std::shared_ptr<ui::View>> shownViews(const std::function<bool(ui::View&)>& matches) const {
    std::vector<std::shared_ptr<ui::View>> found;
    auto window = ui::Application::shared().keyWindow();
    if (!window) return found;
    window->layoutIfNeeded();
    collectShown(window, matches, found);
    return found;
  }

  // Taps the view as a finger would, at its centre or `local`: through the
  // window's own tap, and only when that tap reaches it. Else why not,
  // naming what lies over it.
  std::optional<std::string> tapView(ui::View& view, const std::string& what,
                                     std::optional<ui::Point> local = std::nullopt) {
    auto window = ui::Application::shared().keyWindow();
    if (!window || view.window() != window || !isShown(view)) return what + " is not on screen";
    const ui::Point at = local.value_or(ui::Point{view.bounds().midX(), view.bounds().midY()});
    if (const auto point = ui::reachablePoint(view, at)) {
      if (!ui::tapInWindow(*window, *point)) return what + " did not respond";
      return std::nullopt;
    }
    const ui::Point point = view.convertPoint(at, nullptr);
    if (!window->bounds().contains(point)) return what + " is off the screen";
    if (const auto cover = ui::controllerAt(*window, point)) return what + " is covered by " + describeCover(*cover);
    return what + " is covered";
  }

  // The frontmost of the views that a tap reaches; when none, the reason
  // the frontmost one gives.
  std::optional<std::string> tapFrontmost(const std::vector<std::shared_ptr<ui::View>>& views,
                                          const std::string& what) {
    for (const auto& view : views) {
      if (ui::reachablePoint(*view, {view->bounds().midX(), view->bounds().midY()})) return tapView(*view, what);
    }
    return tapView(*views.front(), what);
  }

  // Row `number` (from 1, through the sections in order) of the table,
  // scrolled into view as a finger would.
  std::optional<std::string> tapRow(ui::TableView& table, int number, const std::string& what) {
    if (number < 1) return "no " + what;
    for (int section = 0; section < table.numberOfSections(); ++section) {
      const int rows = table.numberOfRows(section);
      if (number > rows) {
        number -= rows;
        continue;
      }
      const ui::IndexPath path{section, number - 1};
      table.scrollToRow(path, ui::ScrollPosition::None, false);
      const auto cell = table.cellForRow(path);
      if (!cell) return "no " + what;
      return tapView(*cell, what);
    }
    return "no " + what;
  }

  // `row N`: the Nth row of the frontmost table a tap reaches; `row TEXT`:
  // the frontmost row on screen that shows the text.
  std::optional<std::string> row(const std::string& which) {
    const auto tables = shownViews([](ui::View& v) { return dynamic_cast<ui::TableView*>(&v) != nullptr; });
    if (const std::optional<int> number = rowNumber(which)) {
      for (const auto& view : tables) {
        auto table = ui::viewCast<ui::TableView>(view);
        if (ui::reachablePoint(*table, {table->bounds().midX(), table->bounds().midY()}))
          return tapRow(*table, *number, "row " + which);
      }
      if (tables.empty()) return std::string("no table on screen");
      return tapRow(*ui::viewCast<ui::TableView>(tables.front()), *number, "row " + which);
    }
    std::vector<std::shared_ptr<ui::View>> cells;
    for (const auto& view : tables) {
      for (const auto& cell : ui::viewCast<ui::TableView>(view)->visibleCells()) {
        std::vector<std::string> texts;
        collectTexts(*cell, texts);
        if (isShown(*cell) && std::find(texts.begin(), texts.end(), which) != texts.end()) cells.push_back(cell);
      }
    }
    if (cells.empty()) return "no row \"" + which + "\"";
    return tapFrontmost(cells, "the row \"" + which + "\"");
  }

  // When the engagement timer fires, as the main queue's uptime; none when
  // it is not armed.
  std::optional<double> engagementTimerDue() const {
    if (!measurement::APMMeasurement::hasSharedInstance()) return std::nullopt;
    auto controller = measurement::APMMeasurement::sharedInstance();
    auto sessions = controller ? std::dynamic_pointer_cast<measurement::APMSessionReporter>(controller->sessionReporter())
                               : nullptr;
    const auto at = sessions ? sessions->userEngagementTimer().scheduledTimestamp() : std::nullopt;
    if (!at) return std::nullopt;
    return *at - clock_.now() + clock_.uptime();
  }

  // The next delayed block due on the main queue but the engagement timer,
  // which is armed again each time it fires and while the app is active.
  std::optional<double> nextDueTime() const {
    std::optional<double> engagement = engagementTimerDue();
    for (const double due : queue_.dueTimes()) {
      if (engagement && std::abs(due - *engagement) < 1e-3) {
        engagement.reset();
        continue;
      }
      return due;
    }
    return std::nullopt;
  }

  // Moves the clock `seconds` on through each time work falls due on the
  // main queue meanwhile, running it then, as the time passes in a run: a
  // timer or an animation ends when it is due, not at the interval's end.
  std::optional<std::string> advance(double seconds) {
    const double end = clock_.uptime() + seconds;
    for (int step = 0;; ++step) {
      finishWork();
      // A signal ends the run here rather than after the rest of the time.
      if (stopRequested()) return std::nullopt;
      const std::optional<double> due = queue_.nextDueTime();
      if (!due || *due > end) break;
      if (step == kAdvanceStepLimit) {
        return "advance: work fell due more than " + std::to_string(kAdvanceStepLimit) + " times";
      }
      clock_.advance(std::max(0.0, *due - clock_.uptime()));
    }
    clock_.advance(std::max(0.0, end - clock_.uptime()));
    return std::nullopt;
  }

  std::optional<std::string> settle() {
    const double start = clock_.uptime();
    for (;;) {
      finishWork();
      if (stopRequested()) return std::nullopt;
      const std::optional<double> due = nextDueTime();
      if (!due || !std::isfinite(*due)) return std::nullopt;
      if (*due - start > kSettleLimitSeconds) {
        std::ostringstream reason;
        reason << "settle: work still due after " << kSettleLimitSeconds << " s";
        return reason.str();
      }
      clock_.advance(std::max(0.0, *due - clock_.uptime()));
    }
  }

  std::optional<std::string> snapshot(const std::string& file) {
    auto window = ui::Application::shared().keyWindow();
    window->layoutIfNeeded();
    const platform::render::ImageResult image =
        platform::render::snapshot(*window, ui::Screen::main().scale);
    if (!image) return "snapshot: " + image.error().message;
    if (auto error = platform::render::writePng(*image.value(), file))
      return "snapshot: " + error->message;
    return std::nullopt;
  }

  void shareImage(const ui::Image& image) {
    ++shared_;
    const auto pixels = image.pixels();
    const std::string size =
        pixels ? std::to_string(pixels->width) + "x" + std::to_string(pixels->height) : "?";
    if (!options_.shareDir) {
      out_ << "shared image " << shared_ << ' ' << size << " (not written: no --share-dir)\n";
      return;
    }
    const std::filesystem::path path =
        *options_.shareDir / ("share-" + std::to_string(shared_) + ".png");
    if (auto error = platform::render::writePng(image, path)) {
      effectFailure_ = "the shared image could not be written: " + error->message;
      return;
    }
    out_ << "shared " << path.string() << ' ' << size << '\n';
  }

  void settleComponent() {
    if (world_.component) world_.component->waitUntilIdle();
  }

  platform::ManualClock& clock_;
  platform::MainQueue& queue_;
  ScriptWorld& world_;
  const ScriptOptions& options_;
  std::ostream& out_;
  int shared_ = 0;
  std::optional<std::string> effectFailure_;
};

}  // namespace

int runScript(const ScriptOptions& options, std::span<const std::string> args, std::ostream& out,
              std::ostream& err) {
  const std::string where = "pellor: " + options.file.string();
  const platform::Result<std::string> text = readScript(options.file);
  if (!text) {
    err << where << ": " << text.error().message << '\n';
    return 2;
  }
  std::istringstream in(text.value());
  auto parsed = script::parseScript(in);
  if (auto* error = std::get_if<script::ParseError>(&parsed)) {
    err << where << ':' << error->line << ": " << error->reason << '\n';
    return 2;
  }
  const std::vector<Command> commands = std::get<std::vector<Command>>(std::move(parsed));
  if (options.shareDir) {
    std::error_code error;
    std::filesystem::create_directories(*options.shareDir, error);
    if (error || ::access(options.shareDir->c_str(), W_OK) != 0) {
      err << "pellor: --share-dir " << options.shareDir->string() << ": cannot be written\n";
      return 2;
    }
  }

  if (!options.containerChosen) {
    if (auto problem = useFreshContainer("pellor-script")) {
      err << "pellor: " << *problem << '\n';
      return 1;
    }
    logInContainer();
  }

  ScriptWorld& world = newScriptWorld();
  ui::setMainQueue(&world.queue);
  // The measurement component on the script's clock and main queue, so the
  // clock moves its sessions and engagement; the view controllers reach
  // its screen-view reporter as they reach the program's.
  measurement::MeasurementStartup::Environment component;
  component.clock = &world.clock;
  component.mainQueue = &world.queue;
  component.observeViewControllers = true;
  component.eventStored = [events = world.events](const measurement::APMEvent& event) { events->stored(event); };
  component.eventNotStored = [events = world.events](const measurement::APMEvent& event,
                                                     const std::string&) {
    events->notStored(event);
  };
  world.component = std::make_unique<measurement::MeasurementStartup>(std::move(component));
  // The component starts as the launch configures the app core, before the
  // first screen is built, and starts up on its queues (first open, the
  // session) while the launch goes on. It is let finish before the launch
  // goes on, so that what it stores does not depend on how far the screens
  // got meanwhile; starts run in the order they were registered.
  platform::appcore::ZIZApp::registerComponent(
      "pellor.script.settledStart", [startup = world.component.get()] { startup->waitUntilIdle(); });
  ScriptRun run(world, options, out);
  const measurement::ScopedEventSink events(
      [ledger = world.events](const std::string& name, const measurement::RUZIzaverido::Parameters& parameters) {
        ledger->handed(name, parameters);
      });
  run.observe();
  const std::vector<std::string> arguments(args.begin(), args.end());
  int status = startApplication(options.host, arguments, [&run] { run.finishWork(); }, err);
  // What each step printed reaches a reader as the step ends, also through
  // a pipe: a second Ctrl+C during a long end loses none of it.
  out << std::flush;
  for (const Command& command : commands) {
    // A signal stops the run between two commands; the end follows.
    if (status != 0 || stopRequested()) break;
    std::optional<std::string> failure = run.run(command);
    out << std::flush;
    if (failure) {
      // One write: the component's console may write beside it.
      err << (where + ':' + std::to_string(command.line) + ": " + *failure + '\n') << std::flush;
      status = 1;
    }
  }
  if (status == 0) run.finishWork();
  out << std::flush;
  finishPendingWork();
  // The run ends with the process: what that end stores or gives up (the
  // events that waited for a lock held elsewhere) is printed before the
  // command returns.
  endProcess();
  world.events->print(out, true);
  out << std::flush;
  ui::Application::shared().setOpenHandler(nullptr);
  ui::Application::shared().setShareHandler(nullptr);
  ui::setMainQueue(nullptr);
  return status;
}

}  // namespace app
