// Goals: the backdrop is composed once per start, well under a frame's worth of a second
// (< 50 ms); a title-band repaint is a small part of its one-second period (< 5 ms).
// Runs on any display; without one, set QT_QPA_PLATFORM=offscreen.
#include "ui/colortitledlg.h"
#include "frame/titlebarlayout.h"
#include "ui/translucentdialog.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <benchmark/benchmark.h>

using namespace kestro;

namespace {

class Backdrop final : public CTranslucentDialog {
protected:
    QWidget *CreateContentDialog() override { return nullptr; }
    void OnInitContent() override {}
};

void BM_TitleBarLayout(benchmark::State &state)
{
    int width = 1004;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kestro::ui::ComputeTitleBarLayout(width));
        width = width == 1500 ? 1004 : width + 1;
    }
}
BENCHMARK(BM_TitleBarLayout);

void BM_BackdropRender(benchmark::State &state)
{
    Backdrop backdrop;
    for (auto _ : state)
        backdrop.Render(); // composition plus the input shape of every pixel with alpha > 0
    state.SetLabel("1062x583");
}
BENCHMARK(BM_BackdropRender)->Unit(benchmark::kMillisecond);

void BM_TitleBandRepaint(benchmark::State &state)
{
    CColorTitleDlg window;
    window.resize(int(state.range(0)), 900);
    window.skinBitmap = QPixmap(QStringLiteral(":/res/art/134.png"));
    QPixmap target(window.width(), 28);
    for (auto _ : state)
        window.render(&target, QPoint(), QRegion(0, 0, window.width(), 28), QWidget::DrawWindowBackground);
}
BENCHMARK(BM_TitleBandRepaint)->Arg(1004)->Arg(1500)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
