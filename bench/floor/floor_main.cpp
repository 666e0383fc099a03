// bench_floor URL WIDTHxHEIGHT: a bare web view with the default profile, shown at the given
// size, loading URL. Prints "loaded MS" (milliseconds since main began) when the page has
// loaded, then stays until it is killed, so its memory can be read. What the launcher does
// on top of this is what its benchmark figures measure.

#include <QApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QUrl>
#include <QWebEngineView>

#include <cstdio>

int main(int argc, char *argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    QApplication app(argc, argv);

    const QStringList args = app.arguments();
    static const QRegularExpression sizeText(R"(^(\d{1,5})x(\d{1,5})$)");
    const QRegularExpressionMatch size = args.size() == 3 ? sizeText.match(args[2]) : QRegularExpressionMatch();
    const QUrl url(args.value(1), QUrl::StrictMode);
    if (!size.hasMatch() || !url.isValid() || url.isRelative()) {
        std::fprintf(stderr, "usage: bench_floor URL WIDTHxHEIGHT\n");
        return 2;
    }

    QWebEngineView view;
    view.resize(size.captured(1).toInt(), size.captured(2).toInt());
    QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool ok) {
        if (ok)
            std::printf("loaded %lld\n", static_cast<long long>(sinceStart.elapsed()));
        else
            std::fprintf(stderr, "bench_floor: %s did not load\n", qPrintable(url.toString()));
        std::fflush(ok ? stdout : stderr);
    });
    view.load(url);
    view.show();
    return app.exec();
}
