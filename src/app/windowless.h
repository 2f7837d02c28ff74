#pragma once

#include <QCommandLineParser>

struct CommandLineOptions;

// The runs of main that need no window; each returns the process exit code.
int runCreateShortcut(const QCommandLineParser &parser, const CommandLineOptions &options);
int runImport(const QCommandLineParser &parser, const CommandLineOptions &options);
int runExport(const QCommandLineParser &parser, const CommandLineOptions &options);
