#include "app/window/Window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "CanvasFit.h"
#include "X11Names.h"
#include "app/Cli.h"
#include "app/Host.h"
#include "app/StopSignals.h"
#include "content/Names.h"
#include "dialogs/RatingViewController.h"
#include "platform/foundation/Console.h"
#include "platform/render/Renderer.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/MainQueueLink.h"
#include "platform/ui/Screen.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Touch.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "screens/CalculateViewController.h"
#include "screens/SolutionViewController.h"

namespace app {

namespace ui = platform::ui;

namespace {

// What the desktop calls the window (its program is kProgramName).
constexpr const char* kApplicationName = "Pellor";
// Points one notch of a mouse wheel scrolls.
constexpr double kWheelStep = 40;
// How far a press must move before it scrolls instead of tapping.
constexpr double kDragThreshold = 8;
// How long the self-test waits for one step, in microseconds.
constexpr gint64 kSelfTestStepLimit = 30 * G_USEC_PER_SEC;
// How often the self-test looks whether its step can be taken, in ms.
constexpr guint kSelfTestPollMs = 20;

// A lambda without captures as a GLib signal handler (GLib's generic
// function type, which the signal casts back to the signal's own).
template <class F>
GCallback handler(F function) {
  return reinterpret_cast<GCallback>(+function);
}

// Whether the view and every view above it are visible.
bool isShown(const ui::View& view) {
  for (const ui::View* v = &view; v; v = v->superviewPointer()) {
    if (v->isHidden() || v->alpha() <= 0) return false;
  }
  return true;
}

bool layerAnimates(const ui::Layer& layer) {
  for (const std::string& key : layer.animationKeys()) {
    const ui::BasicAnimation* animation = layer.animationForKey(key);
    if (animation && !animation->stopped) return true;
  }
  return std::any_of(layer.sublayers().begin(), layer.sublayers().end(),
                     [](const auto& sublayer) { return layerAnimates(*sublayer); });
}

// Whether something on screen is being animated and so changes every frame.
bool viewAnimates(const ui::View& view) {
  if (view.isHidden()) return false;
  if (layerAnimates(view.layer())) return true;
  return std::any_of(view.subviews().begin(), view.subviews().end(),
                     [](const auto& subview) { return viewAnimates(*subview); });
}

// The key window's controllers of class T whose views are on screen.
template <class T>
std::vector<std::shared_ptr<T>> controllersOnScreen() {
  const auto window = ui::Application::shared().keyWindow();
  std::vector<std::shared_ptr<T>> found;
  if (!window) return found;
  for (const auto& controller : window->allViewControllers()) {
    auto page = std::dynamic_pointer_cast<T>(controller);
    const auto view = controller->viewIfLoaded();
    if (page && view && view->window() == window && isShown(*view)) found.push_back(std::move(page));
  }
  return found;
}

void collectViews(const std::shared_ptr<ui::View>& view, const std::function<bool(ui::View&)>& matches,
                  std::vector<std::shared_ptr<ui::View>>& into) {
  if (matches(*view)) into.push_back(view);
  for (const auto& subview : view->subviews()) collectViews(subview, matches, into);
}

// What of a presented controller the user must see to answer it: an
// alert's panel, centred on the screen over its dimmed backdrop, or the
// rating prompt's; nothing for the full-screen pages.
std::shared_ptr<ui::View> panelOf(ui::ViewController& controller) {
  if (!controller.isViewLoaded()) return nullptr;
  if (dynamic_cast<ui::AlertController*>(&controller)) {
    const auto& parts = controller.view()->subviews();
    return parts.empty() ? nullptr : parts.front();
  }
  if (auto* prompt = dynamic_cast<shell::RatingViewController*>(&controller)) return prompt->ratingView;
  return nullptr;
}

// An image's pixels as a texture, or null for an image without pixels.
GdkTexture* textureOf(const ui::Image& image) {
  const auto pixels = image.pixels();
  if (!pixels || pixels->width <= 0 || pixels->height <= 0) return nullptr;
  // The pixels are cairo's premultiplied native-endian ARGB, GDK's default.
  GBytes* bytes = g_bytes_new(pixels->argb.data(), pixels->argb.size() * sizeof(std::uint32_t));
  GdkTexture* texture = gdk_memory_texture_new(pixels->width, pixels->height, GDK_MEMORY_DEFAULT, bytes,
                                               static_cast<gsize>(pixels->width) * sizeof(std::uint32_t));
  g_bytes_unref(bytes);
  return texture;
}

double monitorScale() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return 1;
  GListModel* monitors = gdk_display_get_monitors(display);
  if (g_list_model_get_n_items(monitors) == 0) return 1;
  auto* monitor = static_cast<GdkMonitor*>(g_list_model_get_item(monitors, 0));
  const int scale = gdk_monitor_get_scale_factor(monitor);
  g_object_unref(monitor);
  return std::clamp(scale, 1, 4);
}

// The first monitor's size in logical pixels, or none without one.
std::optional<ui::Size> monitorSize() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GListModel* monitors = gdk_display_get_monitors(display);
  if (g_list_model_get_n_items(monitors) == 0) return std::nullopt;
  auto* monitor = static_cast<GdkMonitor*>(g_list_model_get_item(monitors, 0));
  GdkRectangle geometry;
  gdk_monitor_get_geometry(monitor, &geometry);
  g_object_unref(monitor);
  return ui::Size{static_cast<double>(geometry.width), static_cast<double>(geometry.height)};
}

// The desktop's wish for a dark or light look: GNOME's colour scheme when
// its settings are installed, else the toolkit's theme settings.
ui::InterfaceStyle desktopStyle() {
  bool dark = false;
  if (GSettingsSchemaSource* source = g_settings_schema_source_get_default()) {
    if (GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE)) {
      if (g_settings_schema_has_key(schema, "color-scheme")) {
        GSettings* settings = g_settings_new("org.gnome.desktop.interface");
        gchar* scheme = g_settings_get_string(settings, "color-scheme");
        dark = std::strcmp(scheme, "prefer-dark") == 0;
        g_free(scheme);
        g_object_unref(settings);
      }
      g_settings_schema_unref(schema);
    }
  }
  if (GtkSettings* settings = gtk_settings_get_default()) {
    gboolean preferDark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name", &theme, nullptr);
    gchar* lowered = theme ? g_ascii_strdown(theme, -1) : nullptr;
    if (preferDark || (lowered && g_strrstr(lowered, "dark"))) dark = true;
    g_free(lowered);
    g_free(theme);
  }
  return dark ? ui::InterfaceStyle::Dark : ui::InterfaceStyle::Light;
}

// Queued blocks wake the GLib loop through this, from whatever thread
// queues them; it outlives the window, since another thread may still be
// calling it as the window goes.
struct Waker {
  std::atomic<bool> scheduled{false};
  // Main thread only; emptied when the window goes.
  std::function<void()> drain;

  static void wake(const std::shared_ptr<Waker>& waker) {
    if (waker->scheduled.exchange(true)) return;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto& self = **static_cast<std::shared_ptr<Waker>*>(data);
          self.scheduled = false;
          if (self.drain) self.drain();
          return G_SOURCE_REMOVE;
        },
        std::make_unique<std::shared_ptr<Waker>>(waker).release(),
        [](gpointer data) { std::unique_ptr<std::shared_ptr<Waker>>(static_cast<std::shared_ptr<Waker>*>(data)); });
  }
};

// One step of the self-test: tries to act and answers whether it did; a
// step that cannot ever succeed sets `failure`.
struct SelfTestStep {
  std::string name;
  std::function<bool()> attempt;
};

// The application's key window in a GTK window: one drawing area that our
// renderer paints, pointer and keys turned into the kit's gestures, the
// main queue run by GLib's loop.
class DesktopWindow {
 public:
  DesktopWindow(const DesktopOptions& options, std::ostream& err)
      : options_(options), err_(err), loop_(g_main_loop_new(nullptr, FALSE)) {
    // SIGINT and SIGTERM end the window the way closing it does, and the
    // program then exits as after a close: the process's stop descriptor
    // wakes the loop, which quits into the same end. It stays readable, so
    // a signal during the launch is not lost.
    if (const int stop = stopDescriptor(); stop >= 0) {
      stopSource_ = g_unix_fd_add(
          stop, G_IO_IN,
          [](gint, GIOCondition, gpointer data) -> gboolean {
            auto* self = static_cast<DesktopWindow*>(data);
            takeStopAsTheEnd();
            g_main_loop_quit(self->loop_);
            self->stopSource_ = 0;
            return G_SOURCE_REMOVE;
          },
          this);
    }
  }
  ~DesktopWindow() {
    close();
    if (stopSource_) g_source_remove(stopSource_);
    g_main_loop_unref(loop_);
  }
  DesktopWindow(const DesktopWindow&) = delete;
  DesktopWindow& operator=(const DesktopWindow&) = delete;

  // The run loop of the application: until the window is closed (or the
  // self-test has ended).
  void run();
  int status() const { return status_; }

  // What the GTK controllers call, in the drawing area's coordinates (found
  // on the canvas through its placement) and key values.
  bool click(double x, double y);
  bool key(guint keyval, GdkModifierType state);
  // At a point of the area, by points of the canvas: what the canvas shows
  // there scrolls; answers whether anything moved.
  bool scroll(ui::Point at, double dx, double dy);
  // Scrolls the canvas in the window by pixels of the area, as far as it
  // goes; answers whether it moved.
  bool scrollCanvas(double dx, double dy);

 private:
  static std::shared_ptr<ui::Window> keyWindow() { return ui::Application::shared().keyWindow(); }

  void build();
  void close();
  // Moves the application to the background or back to the foreground as
  // the window was deactivated or minimised, or shown and focused.
  void followWindowState();
  void drainNow();
  void scheduleTimer();
  void startFramesWhileAnimating();
  CanvasFit fit() const;
  // The part of the drawing area the window shows, in the area's pixels.
  ui::Rect shownArea() const;
  // Sizes the drawing area for the canvas at the scale the window's view
  // allows (kLeastCanvasScale at least, scrolled when larger than the view).
  void fitContent();
  // Scrolls the canvas so that the point of the area is shown.
  void reveal(ui::Point inArea);
  // Where the view lies in the drawing area.
  ui::Rect areaOf(const ui::View& view) const;
  // Scrolls the canvas, as little as it takes, so that what the application
  // has just put up for the user is shown whole: an alert or the rating
  // prompt it presented, a toast (an input error's message). A window that
  // shows part of the canvas would otherwise leave the user to look for it.
  void revealNewMessages();
  // Scrolls the canvas as little as it takes to show the view whole (its top
  // and left where it is larger than the window's view); answers whether it
  // is shown so now.
  bool revealWhole(const ui::View& view);
  void paint(cairo_t* cairo, int width, int height);
  void share(const std::shared_ptr<const ui::Image>& image, const std::shared_ptr<ui::ViewController>& sheet);
  void saveImage(const std::shared_ptr<const ui::Image>& image, const std::string& path);
  void tellUser(const std::string& title, const std::string& message);

  // Self-test.
  void startSelfTest();
  bool selfTestTick();
  std::optional<ui::Point> reachablePoint(ui::View& view, ui::Point local);
  bool clickView(ui::View& view, std::optional<ui::Point> local = std::nullopt);
  // The buttons of the window with the title, frontmost first.
  std::vector<std::shared_ptr<ui::View>> buttonsTitled(const std::string& title);
  bool clickButtonTitled(const std::string& title);
  // Whether such a button can be hit where the window shows the canvas now.
  bool buttonShown(const std::string& title);
  // Whether a toast is up, whole where the window shows the canvas now.
  bool toastShown();
  bool reachableKeypad(const std::shared_ptr<ui::Button>& button);
  bool pressKeypad(const std::shared_ptr<ui::Button>& button);
  bool resultPageShown();
  bool windowFitsScreen();
  bool canvasReadable();
  bool saveWindowImage(const std::filesystem::path& path);
  bool saveShownImage(const std::filesystem::path& path);
  // The widget as GTK last rendered it, magnified, its part `viewport` (in
  // pixels of the magnified rendering) as a PNG: fails the self-test when
  // the file cannot be written or the picture is all one colour.
  bool saveRendering(GtkWidget* widget, double magnified, const graphene_rect_t& viewport,
                     const std::filesystem::path& path);

  const DesktopOptions& options_;
  std::ostream& err_;
  int status_ = 0;
  GtkWidget* window_ = nullptr;
  GtkWidget* scroller_ = nullptr;
  GtkWidget* area_ = nullptr;
  GMainLoop* loop_ = nullptr;
  guint stopSource_ = 0;
  std::shared_ptr<Waker> waker_ = std::make_shared<Waker>();
  // Gone once the window closes; what answers later (a file dialog) asks it.
  std::shared_ptr<const bool> open_ = std::make_shared<const bool>(true);
  guint timer_ = 0;
  guint fitting_ = 0;
  guint frames_ = 0;
  // The newest presented controller and the newest toast when the window
  // last looked for new messages.
  std::weak_ptr<ui::ViewController> lastTop_;
  std::weak_ptr<ui::View> lastToast_;
  ui::Point pointer_;
  ui::Point dragOrigin_;
  ui::Point dragSeen_;
  // How far the canvas was scrolled as the drag began.
  ui::Point dragScrolled_;
  bool dragging_ = false;
  bool focusedOnce_ = false;

  std::vector<SelfTestStep> steps_;
  std::size_t step_ = 0;
  gint64 stepStarted_ = 0;
  guint selfTestTimer_ = 0;
  std::optional<std::string> failure_;
};

void DesktopWindow::run() {
  if (!keyWindow()) return;  // the host reports it
  build();
  ui::mainQueue().setWakeHandler([waker = waker_] { Waker::wake(waker); });
  waker_->drain = [this] { drainNow(); };
  drainNow();
  gtk_window_present(GTK_WINDOW(window_));
  if (options_.selfTestImage) startSelfTest();
  g_main_loop_run(loop_);
  // Closing the window ends the application the way a phone ends one that
  // is sent away: what listens to the life cycle (the measurement
  // component's session end and upload) hears it while the queue still runs.
  ui::Application& application = ui::Application::shared();
  if (application.state() != ui::ApplicationState::Background) {
    application.resignActive();
    application.enterBackground();
  }
  application.terminate();
  ui::mainQueue().drain();
  close();
}

void DesktopWindow::build() {
  const ui::Size canvas = ui::Screen::main().bounds.size;
  const ui::Size size = defaultWindowSize(canvas, monitorSize().value_or(canvas));
  window_ = gtk_window_new();
  // All three held until `close`: GTK lets go of them once the user closes
  // the window, and the loop still has callbacks of them to remove.
  g_object_ref(window_);
  gtk_window_set_title(GTK_WINDOW(window_), kApplicationName);
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(size.width), static_cast<int>(size.height));
  area_ = gtk_drawing_area_new();
  g_object_ref_sink(area_);
  // The canvas scrolls in the window where the window cannot show it whole
  // at a readable scale; the scroll bars lie over it, so showing them does
  // not change the scale.
  scroller_ = gtk_scrolled_window_new();
  g_object_ref_sink(scroller_);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller_), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scroller_), TRUE);
  for (GtkAdjustment* adjustment : {gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scroller_)),
                                    gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller_))}) {
    // Their page sizes are the view's: the window was resized. The area's
    // size follows once the window is laid out: a size asked for while GTK
    // allocates would leave the area without one.
    g_signal_connect(adjustment, "changed", handler([](GtkAdjustment*, gpointer data) {
                       auto* self = static_cast<DesktopWindow*>(data);
                       if (self->fitting_) return;
                       self->fitting_ = g_idle_add(
                           [](gpointer data) -> gboolean {
                             auto* self = static_cast<DesktopWindow*>(data);
                             self->fitting_ = 0;
                             self->fitContent();
                             return G_SOURCE_REMOVE;
                           },
                           self);
                     }),
                     this);
  }
  gtk_widget_set_focusable(area_, TRUE);
  gtk_drawing_area_set_draw_func(
      GTK_DRAWING_AREA(area_),
      [](GtkDrawingArea*, cairo_t* cairo, int width, int height, gpointer self) {
        static_cast<DesktopWindow*>(self)->paint(cairo, width, height);
      },
      this, nullptr);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller_), area_);
  gtk_window_set_child(GTK_WINDOW(window_), scroller_);
  fitContent();
  g_signal_connect(window_, "close-request", handler([](GtkWindow*, gpointer loop) -> gboolean {
                     g_main_loop_quit(static_cast<GMainLoop*>(loop));
                     return FALSE;
                   }),
                   loop_);

  // The application's life cycle follows the window's: deactivated or
  // minimised it goes to the background, shown and focused again it comes
  // back (sessions and engagement time depend on it).
  g_signal_connect(window_, "notify::is-active", handler([](GObject*, GParamSpec*, gpointer self) {
                     static_cast<DesktopWindow*>(self)->followWindowState();
                   }),
                   this);
  g_signal_connect(window_, "realize", handler([](GtkWidget* widget, gpointer self) {
                     GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
                     if (!surface || !GDK_IS_TOPLEVEL(surface)) return;
                     g_signal_connect(surface, "notify::state", handler([](GObject*, GParamSpec*, gpointer self) {
                                        static_cast<DesktopWindow*>(self)->followWindowState();
                                      }),
                                      self);
                   }),
                   this);

  GtkGesture* click = gtk_gesture_click_new();
  g_signal_connect(click, "released", handler([](GtkGestureClick*, int, double x, double y, gpointer self) {
                     static_cast<DesktopWindow*>(self)->click(x, y);
                   }),
                   this);
  gtk_widget_add_controller(area_, GTK_EVENT_CONTROLLER(click));

  GtkGesture* drag = gtk_gesture_drag_new();
  g_signal_connect(drag, "drag-begin", handler([](GtkGestureDrag*, double x, double y, gpointer data) {
                     auto* self = static_cast<DesktopWindow*>(data);
                     self->dragOrigin_ = {x, y};
                     self->dragSeen_ = {0, 0};
                     self->dragScrolled_ = self->shownArea().origin;
                     self->dragging_ = false;
                   }),
                   this);
  g_signal_connect(drag, "drag-update", handler([](GtkGestureDrag*, double dx, double dy, gpointer data) {
                     auto* self = static_cast<DesktopWindow*>(data);
                     // The offsets are the area's, which moves under the
                     // pointer as the canvas scrolls: on the screen the
                     // pointer moved by that much less.
                     const ui::Point scrolled = self->shownArea().origin;
                     dx -= scrolled.x - self->dragScrolled_.x;
                     dy -= scrolled.y - self->dragScrolled_.y;
                     if (!self->dragging_ && std::hypot(dx, dy) < kDragThreshold) return;
                     self->dragging_ = true;
                     // The content follows the pointer: dragging up scrolls down.
                     const double moveX = dx - self->dragSeen_.x, moveY = dy - self->dragSeen_.y;
                     self->dragSeen_ = {dx, dy};
                     const double scale = self->fit().scale;
                     // What the canvas shows there scrolls first; where it
                     // has nothing to scroll, the canvas moves in the window.
                     if (!self->scroll(self->dragOrigin_, -moveX / scale, -moveY / scale))
                       self->scrollCanvas(-moveX, -moveY);
                   }),
                   this);
  gtk_widget_add_controller(area_, GTK_EVENT_CONTROLLER(drag));

  GtkEventController* motion = gtk_event_controller_motion_new();
  g_signal_connect(motion, "motion", handler([](GtkEventControllerMotion*, double x, double y, gpointer self) {
                     static_cast<DesktopWindow*>(self)->pointer_ = {x, y};
                   }),
                   this);
  gtk_widget_add_controller(area_, motion);

  GtkEventController* wheel = gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_BOTH_AXES);
  g_signal_connect(wheel, "scroll",
                   handler([](GtkEventControllerScroll* controller, double dx, double dy, gpointer data) -> gboolean {
                     auto* self = static_cast<DesktopWindow*>(data);
                     // A notch is a fixed distance on the canvas; a touchpad's
                     // distance is the area's, so the content follows the fingers.
                     const double step = gtk_event_controller_scroll_get_unit(controller) == GDK_SCROLL_UNIT_WHEEL
                                             ? kWheelStep
                                             : 1 / self->fit().scale;
                     const GdkModifierType state =
                         gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(controller));
                     // A plain wheel with Shift held scrolls sideways.
                     if ((state & GDK_SHIFT_MASK) && dx == 0) std::swap(dx, dy);
                     // Where the canvas has nothing to scroll there, the
                     // window scrolls the canvas.
                     return self->scroll(self->pointer_, dx * step, dy * step);
                   }),
                   this);
  gtk_widget_add_controller(area_, wheel);

  GtkEventController* keys = gtk_event_controller_key_new();
  g_signal_connect(keys, "key-pressed",
                   handler([](GtkEventControllerKey*, guint keyval, guint, GdkModifierType state,
                                  gpointer self) -> gboolean {
                     return static_cast<DesktopWindow*>(self)->key(keyval, state);
                   }),
                   this);
  gtk_widget_add_controller(window_, keys);

  ui::Application& application = ui::Application::shared();
  application.setShareHandler([this](const std::vector<std::shared_ptr<const ui::Image>>& items) {
    // The application shares one image at a time, from the share sheet on
    // screen, which goes once the user is done with the image.
    const auto sheets = controllersOnScreen<ui::ActivityViewController>();
    if (!items.empty()) share(items.front(), sheets.empty() ? nullptr : sheets.back());
  });
  application.setOpenHandler([this](const ui::Url& url) {
    gtk_show_uri(GTK_WINDOW(window_), url.absoluteString().c_str(), GDK_CURRENT_TIME);
  });
}

void DesktopWindow::close() {
  if (!window_) return;
  open_.reset();
  ui::Application::shared().setShareHandler(nullptr);
  ui::Application::shared().setOpenHandler(nullptr);
  ui::mainQueue().setWakeHandler(nullptr);
  waker_->drain = nullptr;
  if (timer_) g_source_remove(std::exchange(timer_, 0));
  if (fitting_) g_source_remove(std::exchange(fitting_, 0));
  if (selfTestTimer_) g_source_remove(std::exchange(selfTestTimer_, 0));
  if (frames_) gtk_widget_remove_tick_callback(area_, std::exchange(frames_, 0));
  gtk_window_destroy(GTK_WINDOW(window_));
  g_object_unref(std::exchange(window_, nullptr));
  g_object_unref(std::exchange(scroller_, nullptr));
  g_object_unref(std::exchange(area_, nullptr));
}

void DesktopWindow::followWindowState() {
  if (!window_) return;
  const bool active = gtk_window_is_active(GTK_WINDOW(window_));
  bool minimized = false;
  if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_)); surface && GDK_IS_TOPLEVEL(surface))
    minimized = (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
  // A desktop without a window manager may never focus the window: until
  // it has been focused once, only minimising sends the application away.
  if (active) focusedOnce_ = true;
  const bool foreground = !minimized && (active || !focusedOnce_);
  ui::Application& application = ui::Application::shared();
  const bool inBackground = application.state() == ui::ApplicationState::Background;
  if (foreground && inBackground) {
    application.enterForeground();
    application.becomeActive();
  } else if (!foreground && !inBackground) {
    application.resignActive();
    application.enterBackground();
  }
}

void DesktopWindow::drainNow() {
  ui::mainQueue().drain();
  revealNewMessages();
  if (area_) gtk_widget_queue_draw(area_);
  scheduleTimer();
  startFramesWhileAnimating();
}

void DesktopWindow::scheduleTimer() {
  if (timer_) g_source_remove(std::exchange(timer_, 0));
  const std::optional<double> due = ui::mainQueue().nextDueTime();
  if (!due || !std::isfinite(*due)) return;
  const double seconds = std::max(0.0, *due - ui::mainQueue().clock().uptime());
  timer_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::ceil(seconds * 1000)),
      [](gpointer data) -> gboolean {
        auto* self = static_cast<DesktopWindow*>(data);
        self->timer_ = 0;
        self->drainNow();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void DesktopWindow::startFramesWhileAnimating() {
  const auto window = keyWindow();
  if (frames_ || !area_ || !window || !viewAnimates(*window)) return;
  frames_ = gtk_widget_add_tick_callback(
      area_,
      [](GtkWidget* area, GdkFrameClock*, gpointer data) -> gboolean {
        auto* self = static_cast<DesktopWindow*>(data);
        gtk_widget_queue_draw(area);
        const auto window = keyWindow();
        if (window && viewAnimates(*window)) return G_SOURCE_CONTINUE;
        self->frames_ = 0;
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

CanvasFit DesktopWindow::fit() const {
  if (!area_) return {};
  return fitCanvas(ui::Screen::main().bounds.size,
                   {static_cast<double>(gtk_widget_get_width(area_)), static_cast<double>(gtk_widget_get_height(area_))});
}

ui::Rect DesktopWindow::shownArea() const {
  if (!scroller_) return {};
  GtkAdjustment* across = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scroller_));
  GtkAdjustment* down = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller_));
  return {gtk_adjustment_get_value(across), gtk_adjustment_get_value(down), gtk_adjustment_get_page_size(across),
          gtk_adjustment_get_page_size(down)};
}

void DesktopWindow::fitContent() {
  if (!scroller_ || !area_) return;
  const ui::Size canvas = ui::Screen::main().bounds.size;
  const double scale = canvasScale(canvas, shownArea().size);
  // Whole pixels, and never short of the canvas at that scale: the area
  // then fits the canvas at the scale, or a hair more.
  auto pixels = [scale](double points) { return static_cast<int>(std::ceil(points * scale - 1e-6)); };
  GtkDrawingArea* area = GTK_DRAWING_AREA(area_);
  if (gtk_drawing_area_get_content_width(area) != pixels(canvas.width))
    gtk_drawing_area_set_content_width(area, pixels(canvas.width));
  if (gtk_drawing_area_get_content_height(area) != pixels(canvas.height))
    gtk_drawing_area_set_content_height(area, pixels(canvas.height));
  revealNewMessages();
}

bool DesktopWindow::scrollCanvas(double dx, double dy) {
  if (!scroller_) return false;
  bool moved = false;
  auto move = [&moved](GtkAdjustment* adjustment, double by) {
    const double before = gtk_adjustment_get_value(adjustment);
    gtk_adjustment_set_value(adjustment, before + by);  // clamped to the content
    moved = moved || gtk_adjustment_get_value(adjustment) != before;
  };
  move(gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scroller_)), dx);
  move(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller_)), dy);
  return moved;
}

void DesktopWindow::reveal(ui::Point inArea) {
  const ui::Rect shown = shownArea();
  // To the middle of the view when it lies outside, as a user scrolls to it.
  const double dx = inArea.x < shown.minX() || inArea.x >= shown.maxX() ? inArea.x - shown.midX() : 0;
  const double dy = inArea.y < shown.minY() || inArea.y >= shown.maxY() ? inArea.y - shown.midY() : 0;
  if (dx != 0 || dy != 0) scrollCanvas(dx, dy);
}

ui::Rect DesktopWindow::areaOf(const ui::View& view) const {
  const ui::Rect onCanvas = view.convertRect(view.bounds(), nullptr);
  const CanvasFit placed = fit();
  const ui::Point low = placed.toArea(onCanvas.origin), high = placed.toArea({onCanvas.maxX(), onCanvas.maxY()});
  return {low.x, low.y, high.x - low.x, high.y - low.y};
}

bool DesktopWindow::revealWhole(const ui::View& view) {
  const ui::Rect placed = areaOf(view);
  const ui::Point low = placed.origin, high{placed.maxX(), placed.maxY()};
  const ui::Rect shown = shownArea();
  auto by = [](double from, double to, double shownFrom, double shownTo) {
    if (to > shownTo) return std::min(to - shownTo, from - shownFrom);
    return from < shownFrom ? from - shownFrom : 0.0;
  };
  scrollCanvas(by(low.x, high.x, shown.minX(), shown.maxX()), by(low.y, high.y, shown.minY(), shown.maxY()));
  // Until GTK has given the area its size, the canvas cannot scroll that
  // far yet: the caller tries again.
  const ui::Rect now = shownArea();
  auto whole = [](double from, double to, double shownFrom, double shownTo) {
    return from >= shownFrom && (to <= shownTo || from <= shownFrom);
  };
  return whole(low.x, high.x, now.minX(), now.maxX()) && whole(low.y, high.y, now.minY(), now.maxY());
}

void DesktopWindow::revealNewMessages() {
  const auto window = keyWindow();
  if (!window || !area_) return;
  // A toast lies in the root's view, the newest last; a presented panel
  // after it, so that what must be answered wins.
  const auto root = window->rootViewController();
  if (root && root->isViewLoaded()) {
    const auto& views = root->view()->subviews();
    const auto toast = std::find_if(views.rbegin(), views.rend(),
                                    [](const auto& view) { return view->tag == shell::tags::kToast; });
    if (toast != views.rend() && *toast != lastToast_.lock()) {
      window->layoutIfNeeded();
      if (revealWhole(**toast)) lastToast_ = *toast;
    }
  }
  // The newest presentation: the window's top, or one a page made over its
  // own context (the rating prompt, the alerts after it), which the
  // controllers list after their presenters.
  std::shared_ptr<ui::ViewController> top = window->topViewController();
  for (const auto& controller : window->allViewControllers()) {
    if (controller->presentingViewController()) top = controller;
  }
  if (top == lastTop_.lock()) return;
  const std::shared_ptr<ui::View> panel = top ? panelOf(*top) : nullptr;
  if (!panel) {
    lastTop_ = top;
    return;
  }
  window->layoutIfNeeded();
  if (revealWhole(*panel)) lastTop_ = top;
}

// The window's views keep the device's layout; the whole canvas is painted
// scaled into whatever size the window has.
void DesktopWindow::paint(cairo_t* cairo, int width, int height) {
  const auto window = keyWindow();
  if (!window) return;
  window->layoutIfNeeded();
  const ui::Rgba background = ui::Color::systemBackground().rgba();
  cairo_set_source_rgba(cairo, background.r, background.g, background.b, 1);
  cairo_paint(cairo);
  const ui::Size canvas = ui::Screen::main().bounds.size;
  const CanvasFit placed =
      fitCanvas(canvas, {static_cast<double>(width), static_cast<double>(height)});
  cairo_translate(cairo, placed.origin.x, placed.origin.y);
  cairo_scale(cairo, placed.scale, placed.scale);
  cairo_rectangle(cairo, 0, 0, canvas.width, canvas.height);
  cairo_clip(cairo);
  platform::render::renderView(*window, cairo);
}

bool DesktopWindow::click(double x, double y) {
  const auto window = keyWindow();
  if (!window) return false;
  const ui::Point point = fit().toCanvas({x, y});
  // The strips beside the canvas belong to nothing, nor does what the
  // window does not show.
  if (!ui::Screen::main().bounds.contains(point) || !shownArea().contains({x, y})) return false;
  const bool acted = ui::tapInWindow(*window, point);
  drainNow();
  return acted;
}

bool DesktopWindow::scroll(ui::Point at, double dx, double dy) {
  const auto window = keyWindow();
  if (!window) return false;
  const bool moved = ui::scrollInWindow(*window, fit().toCanvas(at), {dx, dy});
  if (moved) drainNow();
  return moved;
}

bool DesktopWindow::key(guint keyval, GdkModifierType state) {
  const auto window = keyWindow();
  if (!window || (state & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK))) return false;
  if (keyval == GDK_KEY_Escape) {
    const auto popover = ui::frontmostPopover(*window);
    const bool closed = popover && popover->tapOutside();
    drainNow();
    return closed;
  }
  // The keys that move through a page move the canvas in the window.
  const ui::Rect shown = shownArea();
  const double step = kWheelStep * fit().scale;
  switch (keyval) {
    case GDK_KEY_Page_Up: return scrollCanvas(0, -shown.height());
    case GDK_KEY_Page_Down: return scrollCanvas(0, shown.height());
    case GDK_KEY_Home: return scrollCanvas(-shown.maxX(), -shown.maxY());
    case GDK_KEY_End: return scrollCanvas(0, std::numeric_limits<double>::max() / 2);
    case GDK_KEY_Up: return scrollCanvas(0, -step);
    case GDK_KEY_Down: return scrollCanvas(0, step);
    case GDK_KEY_Left: return scrollCanvas(-step, 0);
    case GDK_KEY_Right: return scrollCanvas(step, 0);
    default: break;
  }
  const auto pages = controllersOnScreen<screens::CalculateViewController>();
  if (pages.empty()) return false;
  const auto& page = pages.back();
  if (keyval == GDK_KEY_Tab || keyval == GDK_KEY_KP_Tab || keyval == GDK_KEY_ISO_Left_Tab) {
    // The next field, or with Shift the previous one, while the page could
    // be clicked; the canvas follows it into view.
    if (!reachableKeypad(page->calculateButton) ||
        !page->focusNextField(keyval == GDK_KEY_ISO_Left_Tab || (state & GDK_SHIFT_MASK)))
      return false;
    drainNow();
    if (const auto field = ui::View::currentFirstResponder()) revealWhole(*field);
    return true;
  }
  if (keyval == GDK_KEY_BackSpace) return pressKeypad(page->deleteButton);
  if (keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter) return pressKeypad(page->calculateButton);
  // The keypad pad's keys give the same characters as the main ones.
  const gunichar character = gdk_keyval_to_unicode(keyval);
  if (character == 0 || character > 0x7F || !page->keypadStackView) return false;
  std::string title;
  if (g_ascii_isdigit(static_cast<gchar>(character)) || std::strchr("./-xyze", static_cast<int>(character))) {
    title = std::string(1, static_cast<char>(character));
  } else if (character == 'p') {
    title = "\u03C0";
  } else {
    return false;
  }
  for (const auto& row : page->keypadStackView->arrangedSubviews()) {
    for (const auto& view : row->subviews()) {
      auto button = ui::viewCast<ui::Button>(view);
      if (button && button->titleForState(ui::ControlState::Normal) == title) return pressKeypad(button);
    }
  }
  return false;
}

// A key stands for the keypad's button only while a click could reach it:
// nothing (an alert, a popover, the side menu) lies over it.
bool DesktopWindow::reachableKeypad(const std::shared_ptr<ui::Button>& button) {
  return button && reachablePoint(*button, {button->bounds().midX(), button->bounds().midY()});
}

bool DesktopWindow::pressKeypad(const std::shared_ptr<ui::Button>& button) {
  if (!reachableKeypad(button)) return false;
  const bool pressed = button->tap();
  drainNow();
  return pressed;
}

// The image goes to the clipboard and, when the user names a file, into it.
void DesktopWindow::share(const std::shared_ptr<const ui::Image>& image,
                          const std::shared_ptr<ui::ViewController>& sheet) {
  if (GdkTexture* texture = textureOf(*image)) {
    gdk_clipboard_set_texture(gtk_widget_get_clipboard(window_), texture);
    g_object_unref(texture);
  }
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new("Save PNG\u2026", GTK_WINDOW(window_),
                                                              GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), "solution.png");
  struct Pending {
    DesktopWindow* window;
    std::shared_ptr<const ui::Image> image;
    std::weak_ptr<ui::ViewController> sheet;
    std::weak_ptr<const bool> open;
  };
  g_signal_connect_data(
      chooser, "response", handler([](GtkNativeDialog* dialog, int response, gpointer data) {
        const auto& pending = *static_cast<Pending*>(data);
        if (pending.open.expired()) {
          g_object_unref(dialog);  // answered as the window went
          return;
        }
        if (response == GTK_RESPONSE_ACCEPT) {
          if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
            if (gchar* path = g_file_get_path(file)) {
              pending.window->saveImage(pending.image, path);
              g_free(path);
            }
            g_object_unref(file);
          }
        }
        if (auto shown = pending.sheet.lock()) shown->dismiss(true);
        pending.window->drainNow();
        g_object_unref(dialog);
      }),
      std::make_unique<Pending>(Pending{this, image, sheet, open_}).release(),
      [](gpointer data, GClosure*) { std::unique_ptr<Pending>(static_cast<Pending*>(data)); }, GConnectFlags{});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void DesktopWindow::saveImage(const std::shared_ptr<const ui::Image>& image, const std::string& path) {
  if (auto error = platform::render::writePng(*image, path)) tellUser("The image could not be saved", error->message);
}

void DesktopWindow::tellUser(const std::string& title, const std::string& message) {
  const auto window = keyWindow();
  const auto top = window ? window->topViewController() : nullptr;
  if (!top) {
    err_ << "pellor: " << title << ": " << message << '\n';
    return;
  }
  auto alert = std::make_shared<ui::AlertController>(title, message);
  alert->addAction({"OK", ui::AlertActionStyle::Default, nullptr});
  top->present(alert, true);
  drainNow();
}

// Self-test ---------------------------------------------------------------

// The point of the view (its coordinates) in the window, when a click there
// would reach the view: it is on screen and nothing lies over it.
std::optional<ui::Point> DesktopWindow::reachablePoint(ui::View& view, ui::Point local) {
  const auto window = keyWindow();
  if (!window || view.window() != window) return std::nullopt;
  return ui::reachablePoint(view, local);
}

// Clicks where the view shows in the area, so the click takes the way a
// user's does, through the canvas's placement.
bool DesktopWindow::clickView(ui::View& view, std::optional<ui::Point> local) {
  const auto point =
      reachablePoint(view, local.value_or(ui::Point{view.bounds().midX(), view.bounds().midY()}));
  if (!point) return false;
  const ui::Point inArea = fit().toArea(*point);
  reveal(inArea);
  return click(inArea.x, inArea.y);
}

std::vector<std::shared_ptr<ui::View>> DesktopWindow::buttonsTitled(const std::string& title) {
  std::vector<std::shared_ptr<ui::View>> buttons;
  if (const auto window = keyWindow()) {
    collectViews(
        window,
        [&title](ui::View& view) {
          auto* button = dynamic_cast<ui::Button*>(&view);
          return button && button->titleForState(ui::ControlState::Normal) == title;
        },
        buttons);
  }
  // Frontmost first.
  std::reverse(buttons.begin(), buttons.end());
  return buttons;
}

bool DesktopWindow::clickButtonTitled(const std::string& title) {
  for (const auto& button : buttonsTitled(title)) {
    if (clickView(*button)) return true;
  }
  return false;
}

bool DesktopWindow::buttonShown(const std::string& title) {
  for (const auto& button : buttonsTitled(title)) {
    const auto point = reachablePoint(*button, {button->bounds().midX(), button->bounds().midY()});
    if (point && shownArea().contains(fit().toArea(*point))) return true;
  }
  return false;
}

bool DesktopWindow::toastShown() {
  const auto window = keyWindow();
  const auto root = window ? window->rootViewController() : nullptr;
  if (!root || !root->isViewLoaded()) return false;
  for (const auto& view : root->view()->subviews()) {
    if (view->tag != shell::tags::kToast) continue;
    const ui::Rect placed = areaOf(*view);
    if (shownArea().contains(placed.origin) && shownArea().contains({placed.maxX() - 1, placed.maxY() - 1}))
      return true;
  }
  return false;
}

bool DesktopWindow::resultPageShown() {
  const auto window = keyWindow();
  const auto pages = controllersOnScreen<screens::SolutionViewController>();
  if (!window || pages.empty() || viewAnimates(*window) || window->topViewController() != window->rootViewController())
    return false;
  const auto& page = pages.back();
  return !page->solutionSteps.empty() && page->tableView && !page->tableView->visibleCells().empty() &&
         reachablePoint(*page->tableView, {page->tableView->bounds().midX(), page->tableView->bounds().minY() + 1});
}

// The whole window must be on the screen, or what lies past its edge
// cannot be reached.
bool DesktopWindow::windowFitsScreen() {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
  GdkMonitor* monitor = surface ? gdk_display_get_monitor_at_surface(gtk_widget_get_display(window_), surface) : nullptr;
  if (!monitor) return false;
  GdkRectangle screen;
  gdk_monitor_get_geometry(monitor, &screen);
  const int width = gdk_surface_get_width(surface), height = gdk_surface_get_height(surface);
  if (width > screen.width || height > screen.height) {
    failure_ = "the window of " + std::to_string(width) + "x" + std::to_string(height) +
               " does not fit the screen of " + std::to_string(screen.width) + "x" + std::to_string(screen.height);
  }
  return !failure_;
}

// Whether the canvas is drawn at a scale its texts can be read at, once the
// drawing area has the size the window's view gives it.
bool DesktopWindow::canvasReadable() {
  GtkDrawingArea* area = GTK_DRAWING_AREA(area_);
  if (gtk_widget_get_width(area_) < gtk_drawing_area_get_content_width(area) ||
      gtk_widget_get_height(area_) < gtk_drawing_area_get_content_height(area))
    return false;
  if (fit().scale < kLeastCanvasScale - 1e-9) {
    failure_ = "the canvas is drawn at " + std::to_string(fit().scale) + " of its points";
  }
  return !failure_;
}

// The canvas as GTK renders it in the window: the drawing area's render
// node through the window's own renderer, at the screen's scale of the
// canvas however large the window shows it.
bool DesktopWindow::saveWindowImage(const std::filesystem::path& path) {
  const double scale = ui::Screen::main().scale;
  const ui::Size canvas = ui::Screen::main().bounds.size;
  const CanvasFit placed = fit();
  const double magnified = scale / placed.scale;
  return saveRendering(area_, magnified,
                       GRAPHENE_RECT_INIT(static_cast<float>(placed.origin.x * magnified),
                                          static_cast<float>(placed.origin.y * magnified),
                                          static_cast<float>(std::ceil(canvas.width * scale)),
                                          static_cast<float>(std::ceil(canvas.height * scale))),
                       path);
}

// What the window shows of the canvas, pixel for pixel, scrolled as it is.
bool DesktopWindow::saveShownImage(const std::filesystem::path& path) {
  const ui::Rect shown = shownArea();
  return saveRendering(area_, 1,
                       GRAPHENE_RECT_INIT(static_cast<float>(shown.x()), static_cast<float>(shown.y()),
                                          static_cast<float>(shown.width()), static_cast<float>(shown.height())),
                       path);
}

bool DesktopWindow::saveRendering(GtkWidget* widget, double magnified, const graphene_rect_t& viewport,
                                  const std::filesystem::path& path) {
  const int width = gtk_widget_get_width(widget), height = gtk_widget_get_height(widget);
  GdkPaintable* paintable = gtk_widget_paintable_new(widget);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gtk_snapshot_scale(snapshot, static_cast<float>(magnified), static_cast<float>(magnified));
  gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), width, height);
  g_object_unref(paintable);
  // The paintable shows the widget's last rendered frame, which a queued
  // redraw drops until the next frame is rendered: then try again.
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  if (!node) return false;
  GdkTexture* texture = gsk_renderer_render_texture(gtk_native_get_renderer(GTK_NATIVE(window_)), node, &viewport);
  gsk_render_node_unref(node);
  const bool saved = gdk_texture_save_to_png(texture, path.c_str());
  // A window of one colour would mean nothing was painted into it.
  const int textureWidth = gdk_texture_get_width(texture), textureHeight = gdk_texture_get_height(texture);
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(textureWidth) * static_cast<std::size_t>(textureHeight));
  gdk_texture_download(texture, reinterpret_cast<guchar*>(pixels.data()),
                       static_cast<gsize>(textureWidth) * sizeof(std::uint32_t));
  g_object_unref(texture);
  if (!saved) {
    failure_ = "cannot write " + path.string();
  } else if (std::all_of(pixels.begin(), pixels.end(), [&](std::uint32_t p) { return p == pixels.front(); })) {
    failure_ = "the window is all one colour";
  }
  return !failure_;
}

void DesktopWindow::startSelfTest() {
  auto page = [] {
    const auto pages = controllersOnScreen<screens::CalculateViewController>();
    return pages.empty() ? nullptr : pages.back();
  };
  auto typed = [this](guint keyval) { return [this, keyval] { return key(keyval, GdkModifierType{}); }; };
  steps_ = {
      {"the window on screen", [this] { return gtk_widget_get_mapped(area_) && gtk_widget_get_width(area_) > 0; }},
      {"the window within the screen", [this] { return windowFitsScreen(); }},
      {"the canvas at a readable scale", [this] { return canvasReadable(); }},
      // Shown to the user where it appears, however little of the canvas
      // the window shows.
      {"the consent alert in view", [this] { return buttonShown("Accept"); }},
      {"the consent alert's Accept", [this] { return clickButtonTitled("Accept"); }},
  };
  for (int n = 1; n <= 4; ++n) {
    steps_.push_back({"the onboarding's Next on page " + std::to_string(n), [this] { return clickButtonTitled("Next"); }});
  }
  steps_.push_back({"the onboarding's Let's start", [this] { return clickButtonTitled("Let's start"); }});
  steps_.push_back({"the calculate page's first kind", [this, page] {
                      const auto calculate = page();
                      const auto control = calculate ? calculate->segmentedControl.lock() : nullptr;
                      if (!control || control->numberOfSegments() == 0) return false;
                      const double width = control->bounds().width() / static_cast<double>(control->numberOfSegments());
                      return clickView(*control, ui::Point{width / 2, control->bounds().midY()}) &&
                             control->selectedSegmentIndex() == 0;
                    }});
  // The page after the first start, as the window shows it to the user.
  const std::filesystem::path& image = *options_.selfTestImage;
  auto beside = [&image](const char* suffix) {
    return image.parent_path() / (image.stem().string() + suffix + image.extension().string());
  };
  steps_.push_back({"saving the window as shown", [this, shown = beside("-start")] {
                      const auto window = keyWindow();
                      return window && !viewAnimates(*window) && saveShownImage(shown);
                    }});
  // The task typed as a desktop user types it: the page starts in its first
  // field (the coefficient), Tab goes on to the base, Shift+Tab back past
  // the first field round to the last (the exponent).
  auto shiftTab = [this] { return key(GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK); };
  auto holding = [this, page](std::vector<std::pair<const char*, const char*>> expected) {
    return [this, page, expected] {
      const auto calculate = page();
      if (!calculate) return false;
      for (const auto& [identifier, text] : expected) {
        const auto fields = calculate->visibleFields(identifier);
        const std::string held = fields.empty() ? std::string() : fields.front()->text();
        if (held != text) failure_ = std::string(identifier) + " holds \"" + held + "\", not \"" + text + "\"";
      }
      return !failure_;
    };
  };
  steps_.push_back({"typing 2", typed(GDK_KEY_2)});
  steps_.push_back({"Tab", typed(GDK_KEY_Tab)});
  steps_.push_back({"typing 3", typed(GDK_KEY_3)});
  steps_.push_back({"2 and 3 in the first two fields", holding({{"c1TextField", "2"}, {"xTextField", "3"}})});
  steps_.push_back({"Shift+Tab", shiftTab});
  steps_.push_back({"Shift+Tab round to the last field", shiftTab});
  steps_.push_back({"typing 2 again", typed(GDK_KEY_2)});
  steps_.push_back({"2 in the exponent", holding({{"c1TextField", "2"}, {"xTextField", "3"}, {"aTextField", "2"}})});
  // The page with the task typed, keypad and all, as the user sees it.
  const std::filesystem::path input = beside("-input");
  steps_.push_back({"saving the typed task", [this, input] { return saveWindowImage(input); }});
  steps_.push_back({"the Calculate key", [this, page] {
                      const auto calculate = page();
                      return calculate && calculate->calculateButton && clickView(*calculate->calculateButton);
                    }});
  steps_.push_back({"the result page", [this] { return resultPageShown(); }});
  steps_.push_back({"saving the window", [this] { return saveWindowImage(*options_.selfTestImage); }});
  // The rating prompt asks as the input page appears for the fifth time (the
  // first start was the first): back to it four times, calculating again
  // after each but the last.
  for (int time = 2; time <= 5; ++time) {
    steps_.push_back({"the Input tab, time " + std::to_string(time), [this] { return clickButtonTitled("Input"); }});
    if (time == 5) break;
    steps_.push_back({"Enter, time " + std::to_string(time), typed(GDK_KEY_Return)});
    steps_.push_back({"the result page, time " + std::to_string(time), [this] { return resultPageShown(); }});
  }
  steps_.push_back({"the rating prompt's Send in view", [this] { return buttonShown("Send"); }});
  steps_.push_back({"the rating prompt's Cancel", [this] { return clickButtonTitled("Cancel"); }});
  // An input error's message below the fold comes into view.
  steps_.push_back({"the toolbar's Clear", [this] { return clickButtonTitled("Clear"); }});
  steps_.push_back({"the page scrolled to the top", [this] {
                      key(GDK_KEY_Home, GdkModifierType{});
                      return shownArea().origin == ui::Point{0, 0};
                    }});
  steps_.push_back({"Enter on the empty fields", typed(GDK_KEY_Return)});
  steps_.push_back({"the message in view", [this] { return toastShown(); }});
  steps_.push_back({"saving the message as shown", [this, shown = beside("-message")] { return saveShownImage(shown); }});
  stepStarted_ = g_get_monotonic_time();
  selfTestTimer_ = g_timeout_add(
      kSelfTestPollMs, [](gpointer self) -> gboolean { return static_cast<DesktopWindow*>(self)->selfTestTick(); },
      this);
}

bool DesktopWindow::selfTestTick() {
  const SelfTestStep& step = steps_[step_];
  const bool done = step.attempt();
  if (!failure_ && !done && g_get_monotonic_time() - stepStarted_ > kSelfTestStepLimit) {
    failure_ = "not reached in " + std::to_string(kSelfTestStepLimit / G_USEC_PER_SEC) + " s";
  }
  if (failure_) {
    err_ << "pellor: self-test: " << step.name << ": " << *failure_ << '\n';
    status_ = 1;
  } else if (done && ++step_ < steps_.size()) {
    stepStarted_ = g_get_monotonic_time();
    return G_SOURCE_CONTINUE;
  } else if (!done) {
    return G_SOURCE_CONTINUE;
  }
  selfTestTimer_ = 0;
  g_main_loop_quit(loop_);
  return G_SOURCE_REMOVE;
}

}  // namespace

CanvasFit fitCanvas(ui::Size canvas, ui::Size area) {
  if (canvas.width <= 0 || canvas.height <= 0 || area.width <= 0 || area.height <= 0) return {};
  CanvasFit fit;
  fit.scale = std::min(area.width / canvas.width, area.height / canvas.height);
  fit.origin = {(area.width - canvas.width * fit.scale) / 2, (area.height - canvas.height * fit.scale) / 2};
  return fit;
}

double canvasScale(ui::Size canvas, ui::Size view) {
  if (canvas.width <= 0 || canvas.height <= 0 || view.width <= 0 || view.height <= 0) return kLeastCanvasScale;
  return std::max(kLeastCanvasScale, std::min(view.width / canvas.width, view.height / canvas.height));
}

ui::Size defaultWindowSize(ui::Size canvas, ui::Size monitor) {
  // Room for the desktop's panels and the window's title bar; what stays is
  // the window's.
  const ui::Size room{std::min(monitor.width * 0.9, monitor.width - 32),
                      std::min(monitor.height * 0.9, monitor.height - 96)};
  if (canvas.width <= 0 || canvas.height <= 0 || room.width <= 0 || room.height <= 0) return canvas;
  const double scale = std::min(1.0, canvasScale(canvas, room));
  return {std::floor(std::min(room.width, canvas.width * scale)),
          std::floor(std::min(room.height, canvas.height * scale))};
}

namespace {

// GLib's and GTK's messages are diagnostics like any other: the console's,
// so they reach the log, and the terminal only with --debug (the
// accessibility bridge's complaint where no session bus runs, say). What
// GLib itself would drop (debug messages nobody asked for) stays dropped.
GLogWriterOutput writeToConsole(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  const char* domain = nullptr;
  const char* message = nullptr;
  for (gsize i = 0; i < count; ++i) {
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0 && fields[i].length < 0) {
      domain = static_cast<const char*>(fields[i].value);
    } else if (std::strcmp(fields[i].key, "MESSAGE") == 0 && fields[i].length < 0) {
      message = static_cast<const char*>(fields[i].value);
    }
  }
  if (g_log_writer_default_would_drop(level, domain)) return G_LOG_WRITER_HANDLED;
  platform::LogLevel ours = platform::LogLevel::Debug;
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) {
    ours = platform::LogLevel::Error;
  } else if (level & G_LOG_LEVEL_WARNING) {
    ours = platform::LogLevel::Warning;
  } else if (level & G_LOG_LEVEL_MESSAGE) {
    ours = platform::LogLevel::Notice;
  } else if (level & G_LOG_LEVEL_INFO) {
    ours = platform::LogLevel::Info;
  }
  platform::Console::shared().log(ours, domain ? domain : "GLib", message ? message : "");
  return G_LOG_WRITER_HANDLED;
}

// Whether a display can be shown on; sets the toolkit up when there is one.
// The toolkit leaves the process's locale alone, so number texts keep the
// point ("0.3", never "0,3").
bool openDisplay() {
  static const bool opened = [] {
    g_log_set_writer_func(writeToConsole, nullptr, nullptr);
    gtk_disable_setlocale();
    // The names a desktop knows the window by (its task bar, the launcher's
    // pellor.desktop): the program's name is the Wayland application id and
    // the X11 WM_CLASS; the title is the application's name.
    g_set_prgname(kProgramName);
    g_set_application_name(kApplicationName);
    if (!gtk_init_check()) return false;
    nameX11Class(gdk_display_get_default(), kProgramName);
    return true;
  }();
  return opened;
}

}  // namespace

int runWindowHere(const DesktopOptions& options, std::span<const std::string> args, std::ostream& err) {
  if (!openDisplay()) {
    err << "pellor: no display to open the window on; try pellor --headless, pellor calculate or pellor script\n";
    return 1;
  }
  HostOptions host;
  host.screen = options.pad ? ui::Screen::pad() : ui::Screen::phone();
  host.screen.scale = options.scale.value_or(monitorScale());
  host.style = options.style.value_or(desktopStyle());
  host.keepTextSizes = false;
  if (options.selfTestImage) {
    if (auto problem = useFreshContainer("pellor-selftest")) {
      err << "pellor: self-test: " << *problem << '\n';
      return 1;
    }
    // The self-test leaves nothing behind, its log included.
    logInContainer();
  }
  DesktopWindow window(options, err);
  const std::vector<std::string> arguments(args.begin(), args.end());
  if (const int status = startApplication(host, arguments, [&window] { window.run(); }, err); status != 0) {
    return status;
  }
  return window.status();
}

}  // namespace app
