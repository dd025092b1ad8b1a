// The delay table: an argument, and how many one-second waits the program
// must make for it before it stops, counted by the wait-counting fixture.
#pragma once

#include "job.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

struct DelayCase {
	std::string arg;
	int waits;
};

// More waits than the fixture allows: a practically endless delay.
constexpr int kEndless = kFakeSleepCap + 1;

// Runs the program with `arg` and checks that it made `waits` waits, then
// stopped and, continued, exited 0; or, for kEndless, ran into the cap.
void expect_delay(const std::string &arg, int waits);

class Delay : public testing::TestWithParam<DelayCase> {};

void PrintTo(const DelayCase &c, std::ostream *os);
std::string delay_name(const testing::TestParamInfo<DelayCase> &p);
