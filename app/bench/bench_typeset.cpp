// Typesetting of the solution steps the calculator shows: the steps of the
// example calculation and of one task of each kind, as `pellor calculate`
// writes them. Two measures per step line: parse and layout; and parse,
// layout and painting into an image at scale 2, as a cell of the result page
// does.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "StepLatexTasks.h"
#include "app/Cli.h"
#include "platform/math/MTMathUILabel.h"
#include "platform/math/Typesetter.h"
#include "platform/render/Renderer.h"

namespace {

// Runs every task through app::runCli in this process on the first call and keeps the lines in a
// function-local static, so both benchmarks work on the same list. Callers fetch it before their
// timing loop, which keeps the solving out of the figures. A failed task ends the whole program,
// as no benchmark state is at hand to report it to.
const std::vector<std::string>& stepLines() {
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> out;
    for (auto args : stepLatexTasks()) {
      args.insert(args.begin(), {"pellor", "calculate"});
      args.push_back("--json");
      std::ostringstream json, err;
      if (app::runCli(args, json, err) != 0) {
        std::fprintf(stderr, "bench_typeset: %s\n", err.str().c_str());
        std::exit(1);
      }
      const auto result = nlohmann::json::parse(json.str());
      for (const auto& step : result["solutionSteps"])
        out.push_back(step.value("latexString", ""));
    }
    // With no lines the loops would time nothing, and pixels/line would divide zero by zero.
    if (out.empty()) {
      std::fprintf(stderr, "bench_typeset: no step lines\n");
      std::exit(1);
    }
    return out;
  }();
  return lines;
}

void BM_ParseAndLayout(benchmark::State& state) {
  auto typesetter = platform::math::Typesetter::create();
  if (!typesetter) {
    state.SkipWithError("the math font is not installed");
    return;
  }
  const auto& lines = stepLines();
  for (auto _ : state)
    for (const auto& latex : lines) benchmark::DoNotOptimize(typesetter->typeset(latex, 20));
  // An item is one step line: 10 iterations over 30 lines count as 300.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
}
BENCHMARK(BM_ParseAndLayout);

void BM_LayoutAndPaintAtScale2(benchmark::State& state) {
  // Only asks whether the math font can be had; the typesetter made here is dropped at once.
  if (!platform::math::Typesetter::create()) {
    state.SkipWithError("the math font is not installed");
    return;
  }
  platform::render::installTextMeasurer();
  const auto& lines = stepLines();
  auto label = platform::ui::View::make<platform::math::MTMathUILabel>();
  label->setFontSize(20);
  int64_t pixels = 0;
  for (auto _ : state) {
    for (const auto& latex : lines) {
      // One label serves every line, so its text, size and frame are set anew each time. Rounding
      // up keeps a fractional edge inside the image: 41.2 by 18.5 points become 42 by 19.
      label->setLatex(latex);
      auto size = label->intrinsicContentSize();
      label->setFrame({0, 0, std::ceil(size.width), std::ceil(size.height)});
      auto image = platform::render::snapshot(*label, 2, platform::ui::Color::whiteColor());
      if (!image) {
        state.SkipWithError(image.error().message.c_str());
        return;
      }
      pixels += static_cast<int64_t>(image.value()->pixels()->argb.size());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
  // Averaged over iterations and lines, so the figure does not grow with the length of the run.
  state.counters["pixels/line"] =
      benchmark::Counter(static_cast<double>(pixels) / static_cast<double>(state.iterations() * lines.size()));
}
BENCHMARK(BM_LayoutAndPaintAtScale2);

}  // namespace

BENCHMARK_MAIN();
