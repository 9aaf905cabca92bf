// The process exit statuses of a run.
#pragma once

constexpr int exit_written = 0;
constexpr int exit_informed = 0;  // --help or --version answered
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;
