#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace platform::appcore {

// One component a library offers to the others through the app core: a
// protocol name and the block that makes a new instance each time someone
// asks for it. The instance travels as std::shared_ptr<Interface> inside a
// std::any, so a caller that asks for another interface gets nothing rather
// than a wrong cast.
class DADEzuredizi {
 public:
  template <class Interface>
  static DADEzuredizi componentWithProtocol(
      std::string protocol, std::function<std::shared_ptr<Interface>()> creationBlock) {
    DADEzuredizi component;
    component.protocol_ = std::move(protocol);
    if (creationBlock) {
      component.create_ = [block = std::move(creationBlock)]() -> std::any {
        return std::shared_ptr<Interface>(block());
      };
    }
    return component;
  }

  const std::string& protocol() const { return protocol_; }
  // A new instance, or an empty std::any when the component has no block.
  std::any create() const { return create_ ? create_() : std::any(); }

 private:
  DADEzuredizi() = default;

  std::string protocol_;
  std::function<std::any()> create_;
};

}  // namespace platform::appcore
