#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Object.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {

// Interface files, registered in code by the names the application loads
// them by. A nib builds a view tree and connects outlets of its owner (which
// may be null); a storyboard scene builds a view controller.
class Nib {
 public:
  using Factory = std::function<std::shared_ptr<View>(Object* owner)>;
  static void registerNib(const std::string& name, Factory factory);
  static bool exists(const std::string& name);
  // Builds the tree and calls awakeFromNib on each of its views (children
  // first). None when no nib has that name.
  static std::shared_ptr<View> instantiate(const std::string& name, Object* owner = nullptr);
  static void unregisterAll();
};

class Storyboard {
 public:
  using Factory = std::function<std::shared_ptr<ViewController>()>;
  static void registerScene(const std::string& storyboard, const std::string& identifier, Factory factory);
  // None when the storyboard has no scene of that identifier.
  static std::shared_ptr<ViewController> instantiate(const std::string& storyboard, const std::string& identifier);
  // The scene cast to its class; none when missing or of another class.
  template <class T>
  static std::shared_ptr<T> instantiateAs(const std::string& storyboard, const std::string& identifier) {
    return std::dynamic_pointer_cast<T>(instantiate(storyboard, identifier));
  }
  static void unregisterAll();
};

}  // namespace platform::ui
