#pragma once

#include <any>
#include <map>
#include <string>

namespace platform::ui {

// The common base of toolkit objects that interface files connect (views,
// view controllers): gives them a polymorphic identity and a place for
// values that other libraries attach to them by key.
class Object {
 public:
  virtual ~Object() = default;

  const std::any* associated(const std::string& key) const {
    auto it = associated_.find(key);
    return it == associated_.end() ? nullptr : &it->second;
  }
  void setAssociated(const std::string& key, std::any value) { associated_[key] = std::move(value); }

 private:
  std::map<std::string, std::any> associated_;
};

}  // namespace platform::ui
