// render_latex: typesets LaTeX math into a PNG.
//   render_latex 'LATEX' OUT.png [--size POINTS] [--scale S]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/math/MTMathUILabel.h"
#include "platform/render/Renderer.h"

using namespace platform;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: render_latex 'LATEX' OUT.png [--size POINTS] [--scale S]\n");
    return 2;
  }
  std::string latex = argv[1], out = argv[2];
  double size = 20, scale = 2;
  for (int i = 3; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--size") size = std::atof(argv[i + 1]);
    else if (flag == "--scale") scale = std::atof(argv[i + 1]);
    else {
      std::fprintf(stderr, "render_latex: unknown option %s\n", flag.c_str());
      return 2;
    }
  }
  render::installTextMeasurer();
  auto label = ui::View::make<math::MTMathUILabel>();
  label->setFontSize(size);
  label->contentInsets = {4, 4, 4, 4};
  label->setLatex(latex);
  if (label->error()) std::fprintf(stderr, "render_latex: %s\n", label->error()->c_str());
  ui::Size s = label->intrinsicContentSize();
  label->setFrame({0, 0, s.width, s.height});
  auto image = render::snapshot(*label, scale, ui::Color::whiteColor());
  if (!image) {
    std::fprintf(stderr, "render_latex: %s\n", image.error().message.c_str());
    return 1;
  }
  if (auto err = render::writePng(*image.value(), out)) {
    std::fprintf(stderr, "render_latex: %s\n", err->message.c_str());
    return 1;
  }
  return label->error() ? 1 : 0;
}
