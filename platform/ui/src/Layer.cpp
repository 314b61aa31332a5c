/*
 * Keeps a tree of layers and runs keyed animations over their model values. A parent owns its
 * sublayers and each sublayer points back with a plain pointer, so the two sides must change
 * together. Adding an animation stamps its start time, ties it to the current transaction and
 * queues its end on the main queue. The model values stay as set; presentationValue works out the
 * animated value on demand.
 */
#include "platform/ui/Layer.h"

#include <algorithm>

#include "MainLoop.h"
#include "TransactionState.h"

namespace platform::ui {

Layer::~Layer() {
  // Sublayers can outlive this layer through other owners, so their back pointers must be cleared.
  for (auto& l : sublayers_) l->superlayer_ = nullptr;
}

void Layer::addSublayer(std::shared_ptr<Layer> layer) { insertSublayer(std::move(layer), sublayers_.size()); }

void Layer::insertSublayer(std::shared_ptr<Layer> layer, std::size_t index) {
  if (!layer || layer.get() == this) return;
  // Detaching comes first, so a layer never sits in two lists and the index counts the list
  // without it: moving A in [A, B, C] to index 3 clamps to 2 and gives [B, C, A].
  layer->removeFromSuperlayer();
  layer->superlayer_ = this;
  sublayers_.insert(sublayers_.begin() + static_cast<std::ptrdiff_t>(std::min(index, sublayers_.size())),
                    std::move(layer));
}

void Layer::removeFromSuperlayer() {
  if (!superlayer_) return;
  auto& list = superlayer_->sublayers_;
  // The parent's list may hold the last reference; without this one, the erase could destroy the
  // layer before superlayer_ is cleared.
  auto keep = shared_from_this();
  std::erase_if(list, [this](const auto& l) { return l.get() == this; });
  superlayer_ = nullptr;
}

std::shared_ptr<Layer> Layer::sublayerNamed(const std::string& wanted) const {
  for (const auto& l : sublayers_)
    if (l->name == wanted) return l;
  return nullptr;
}

void Layer::addAnimation(BasicAnimation animation, const std::string& key) {
  // A key names at most one animation, so the old one is stopped with finished=false before the
  // new one goes in.
  removeAnimation(key);
  auto anim = std::make_shared<BasicAnimation>(std::move(animation));
  anim->addedAt = detail::mainNow();
  anim->stopped = false;
  if (auto t = detail::currentTransaction()) {
    t->animationStarted();
    auto previous = std::move(anim->onStop);
    // The caller's callback runs before the transaction is told, so it is done by the time the
    // transaction counts this animation as stopped.
    anim->onStop = [previous = std::move(previous), t](bool finished) {
      if (previous) previous(finished);
      t->animationStopped();
    };
  }
  animations_.emplace_back(key, anim);
  // Weak references keep the queued block from prolonging the life of the layer or of an animation
  // that was removed early.
  std::weak_ptr<Layer> weakLayer = weak_from_this();
  std::weak_ptr<BasicAnimation> weakAnim = anim;
  detail::mainAfter(anim->totalDuration(), [weakLayer, weakAnim] {
    auto a = weakAnim.lock();
    if (!a) return;
    if (auto l = weakLayer.lock()) l->finishAnimation(a);
  });
}

void Layer::finishAnimation(const std::shared_ptr<BasicAnimation>& animation) {
  // The stopped flag is shared with removeAnimation, so onStop runs at most once whichever of the
  // two comes first.
  if (animation->stopped) return;
  animation->stopped = true;
  auto keep = animation;
  // An animation that is not removed on completion stays in the list and can go on supplying
  // presentation values.
  if (animation->removedOnCompletion)
    std::erase_if(animations_, [&](const auto& e) { return e.second == animation; });
  if (keep->onStop) keep->onStop(true);
}

void Layer::removeAnimation(const std::string& key) {
  auto it = std::find_if(animations_.begin(), animations_.end(), [&](const auto& e) { return e.first == key; });
  if (it == animations_.end()) return;
  auto anim = it->second;
  // The entry is gone before onStop runs, so a callback may add an animation under the same key.
  animations_.erase(it);
  if (!anim->stopped) {
    anim->stopped = true;
    if (anim->onStop) anim->onStop(false);
  }
}

const BasicAnimation* Layer::animationForKey(const std::string& key) const {
  for (const auto& [k, a] : animations_)
    if (k == key) return a.get();
  return nullptr;
}

std::vector<std::string> Layer::animationKeys() const {
  std::vector<std::string> keys;
  for (const auto& e : animations_) keys.push_back(e.first);
  return keys;
}

std::optional<double> Layer::modelValue(const std::string& keyPath) const {
  if (keyPath == "opacity") return opacity;
  if (keyPath == "cornerRadius") return cornerRadius;
  if (keyPath == "shadowOpacity") return shadowOpacity;
  if (keyPath == "borderWidth") return borderWidth;
  // Recovers the angle from the matrix: a = 0 and b = 1 give a quarter turn, pi/2.
  if (keyPath == "transform.rotation.z" || keyPath == "transform.rotation") return std::atan2(transform.b, transform.a);
  if (keyPath == "transform.scale") return std::hypot(transform.a, transform.b);
  if (keyPath == "position.x") return frame.midX();
  if (keyPath == "position.y") return frame.midY();
  return std::nullopt;
}

std::optional<double> Layer::presentationValue(const std::string& keyPath, double now) const {
  auto model = modelValue(keyPath);
  if (!model) return std::nullopt;
  // Searches from the newest animation back, so the latest one on a key path wins; if it has no
  // value at this time, an older one or the model value is used.
  for (auto it = animations_.rbegin(); it != animations_.rend(); ++it) {
    if (it->second->keyPath != keyPath) continue;
    if (auto v = it->second->valueAt(now, *model)) return v;
  }
  return model;
}

double Layer::presentationValue(const std::string& keyPath) const {
  // A key path the layer does not know reads as 0 here, while the two-argument form returns
  // nullopt.
  return presentationValue(keyPath, detail::mainNow()).value_or(0);
}

std::string Layer::describeState() const {
  std::string s;
  if (!name.empty()) s += " name=" + name;
  if (cornerRadius != 0) s += " radius=" + formatNumber(cornerRadius);
  if (borderWidth != 0) s += " border=" + formatNumber(borderWidth);
  if (shadowOpacity != 0) s += " shadow=" + formatNumber(shadowOpacity);
  for (const auto& [k, a] : animations_) s += " anim:" + k;
  return s;
}

std::optional<double> ShapeLayer::modelValue(const std::string& keyPath) const {
  // The stroke properties are tried first and other key paths fall through to Layer.
  if (keyPath == "strokeEnd") return strokeEnd;
  if (keyPath == "strokeStart") return strokeStart;
  if (keyPath == "lineWidth") return lineWidth;
  return Layer::modelValue(keyPath);
}

std::string ShapeLayer::describeState() const {
  std::string s = Layer::describeState();
  s += " lineWidth=" + formatNumber(lineWidth);
  if (strokeEnd != 1) s += " strokeEnd=" + formatNumber(strokeEnd);
  return s;
}

}  // namespace platform::ui
