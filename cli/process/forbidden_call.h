// How the worker tells the program which system call its filter refused.
// The filter traps such a call instead of killing at once; the worker's
// handler writes the call's number into a page it shares with the program
// and then dies by SIGSYS, so the program can name the call in its message.
#pragma once

#include <cstdint>
#include <string>

struct forbidden_call_report {
  volatile std::int32_t seen;  // 1 once a trapped call was recorded
  volatile std::int32_t number;
  volatile std::uint32_t architecture;  // the audit architecture of the call's entry
};

// A zeroed report in memory shared with the processes forked after it, or
// nullptr when none could be mapped (the run then goes on without names).
forbidden_call_report* map_forbidden_call_report();
void unmap_forbidden_call_report(forbidden_call_report* report);

// In the worker, before its filter goes on: SIGSYS from the filter records
// the call in `report` and ends the worker by SIGSYS.
void record_forbidden_calls_in(forbidden_call_report* report);

// The call's name as the kernel's tables give it, else its number.
std::string forbidden_call_name(const forbidden_call_report& report);
