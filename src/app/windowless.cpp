#include "app/windowless.h"

#include "app/command_line.h"

#include <cstdio>

namespace {

int notAvailable(const char *what)
{
    std::fprintf(stderr, "%s is not available yet.\n", what);
    return 1;
}

} // namespace

int runCreateShortcut(const QCommandLineParser &, const CommandLineOptions &)
{
    return notAvailable("--create-shortcut");
}

int runImport(const QCommandLineParser &, const CommandLineOptions &)
{
    return notAvailable("--import");
}

int runExport(const QCommandLineParser &, const CommandLineOptions &)
{
    return notAvailable("--export");
}
