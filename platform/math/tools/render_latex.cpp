// render_latex: typesets LaTeX math into a PNG.
//   render_latex 'LATEX' OUT.png [--size POINTS] [--scale S] [--dark]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/math/MTMathUILabel.h"
#include "platform/render/Renderer.h"

using namespace platform;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: render_latex 'LATEX' OUT.png [--size POINTS] [--scale S] [--dark]\n");
    return 2;
  }
  std::string latex = argv[1], out = argv[2];
  double size = 20, scale = 2;
  // Options start after the two positional arguments. A --size or --scale given last has no value
  // to take, so it falls through to the error branch and exits with 2.
  for (int i = 3; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "--dark") ui::setCurrentInterfaceStyle(ui::InterfaceStyle::Dark);
    else if (flag == "--size" && i + 1 < argc) size = std::atof(argv[++i]);
    else if (flag == "--scale" && i + 1 < argc) scale = std::atof(argv[++i]);
    else {
      std::fprintf(stderr, "render_latex: unknown option or missing value: %s\n", flag.c_str());
      return 2;
    }
  }
  render::installTextMeasurer();
  auto label = ui::View::make<math::MTMathUILabel>();
  label->setFontSize(size);
  label->contentInsets = {4, 4, 4, 4};
  label->setLatex(latex);
  // A label error is reported but does not stop the run: the image is still rendered and written,
  // and the failure shows only in the exit status.
  if (label->error()) std::fprintf(stderr, "render_latex: %s\n", label->error()->c_str());
  // Asked for only after the font size, insets and LaTeX are set, so that the frame, and with it
  // the picture, fits the finished label.
  ui::Size s = label->intrinsicContentSize();
  label->setFrame({0, 0, s.width, s.height});
  auto image = render::snapshot(*label, scale, ui::Color::systemBackground());
  if (!image) {
    std::fprintf(stderr, "render_latex: %s\n", image.error().message.c_str());
    return 1;
  }
  if (auto err = render::writePng(*image.value(), out)) {
    std::fprintf(stderr, "render_latex: %s\n", err->message.c_str());
    return 1;
  }
  // Status 1 can therefore come with a PNG on disk; 2 is kept for bad arguments.
  return label->error() ? 1 : 0;
}
