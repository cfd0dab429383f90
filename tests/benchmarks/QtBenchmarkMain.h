#pragma once

#include <benchmark/benchmark.h>

namespace vellomar::test {

// The body of a benchmark's main: the Qt application object of type App lives for the whole
// run, then Google Benchmark runs what the command line selects.
template <class App> int runQtBenchmarks(int argc, char** argv)
{
    App application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace vellomar::test
