#pragma once

#include <memory>
#include <string>

#include "platform/math/MTMathUILabel.h"
#include "platform/ui/StackView.h"
#include "platform/ui/View.h"

namespace screens {

// The distribution function of one yes/no trial as a piecewise formula:
// F(X) = 0 for x < 0, the value for 0 ≤ x < 1, 1 for 1 ≤ x, behind a large
// brace. Its content comes from the interface file
// "DistributionFunctionPresentationView". Main thread only.
class DistributionFunctionPresentationView : public platform::ui::View {
 public:
  static constexpr const char* kNibName = "DistributionFunctionPresentationView";

  DistributionFunctionPresentationView(platform::ui::Rect frame, double value);
  std::string className() const override { return "DistributionFunctionPresentationView"; }

  // Puts the builder of the interface file in the kit's registry (again, if
  // it was taken out).
  static void registerNib();

  void layoutSubviews() override;

  std::shared_ptr<platform::ui::View> contentView;
  // "F(X) = ", the brace, then a column of the values (labels 1 to 3) and
  // one of their conditions (labels 4 to 6).
  std::shared_ptr<platform::ui::StackView> stackView;
  std::shared_ptr<platform::math::MTMathUILabel> labelLeft;
  std::shared_ptr<platform::math::MTMathUILabel> labelMid;
  std::shared_ptr<platform::math::MTMathUILabel> label1;
  std::shared_ptr<platform::math::MTMathUILabel> label2;
  std::shared_ptr<platform::math::MTMathUILabel> label3;
  std::shared_ptr<platform::math::MTMathUILabel> label4;
  std::shared_ptr<platform::math::MTMathUILabel> label5;
  std::shared_ptr<platform::math::MTMathUILabel> label6;
};

}  // namespace screens
