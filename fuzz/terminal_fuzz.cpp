// libFuzzer entry: every input is a program of terminal operations (host
// output, resizes, settings, painting) run against a fresh Terminal.

#include "terminal_fuzz_driver.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QApplication *app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "terminal_fuzz";
        static char *argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    Q_UNUSED(app);
    Terminal t;
    const QString broken = terminalfuzz::run(t, data, size);
    if (!broken.isEmpty()) {
        std::fprintf(stderr, "terminal invariant broken: %s\n", qPrintable(broken));
        std::abort();
    }
    return 0;
}
