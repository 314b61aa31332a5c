/*
 * Keeps process-wide tables of factories that build views by nib name and view controllers by
 * storyboard and identifier. Registering a key again replaces its factory, and an unknown key
 * gives null.
 */
#include "platform/ui/Nib.h"

#include <map>

namespace platform::ui {

namespace {

// Built on first use, so registering from another file's static initialiser works in any order.
std::map<std::string, Nib::Factory>& nibs() {
  static std::map<std::string, Nib::Factory> map;
  return map;
}

std::map<std::pair<std::string, std::string>, Storyboard::Factory>& scenes() {
  static std::map<std::pair<std::string, std::string>, Storyboard::Factory> map;
  return map;
}

void awake(View& v) {
  // Children wake before their parent, so awakeFromNib finds the subtree ready. Walking a copy
  // lets a hook change the subview list.
  for (auto& child : std::vector(v.subviews())) awake(*child);
  v.awakeFromNib();
}

}  // namespace

void Nib::registerNib(const std::string& name, Factory factory) { nibs()[name] = std::move(factory); }

bool Nib::exists(const std::string& name) { return nibs().count(name) != 0; }

std::shared_ptr<View> Nib::instantiate(const std::string& name, Object* owner) {
  auto it = nibs().find(name);
  if (it == nibs().end()) return nullptr;
  auto view = it->second(owner);
  if (view) awake(*view);
  return view;
}

void Nib::unregisterAll() { nibs().clear(); }

void Storyboard::registerScene(const std::string& storyboard, const std::string& identifier, Factory factory) {
  scenes()[{storyboard, identifier}] = std::move(factory);
}

std::shared_ptr<ViewController> Storyboard::instantiate(const std::string& storyboard, const std::string& identifier) {
  auto it = scenes().find({storyboard, identifier});
  if (it == scenes().end()) return nullptr;
  return it->second();
}

void Storyboard::unregisterAll() { scenes().clear(); }

}  // namespace platform::ui
