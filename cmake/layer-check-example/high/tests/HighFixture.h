#pragma once
// A test fixture of the higher module that other modules' tests share.
struct HighFixture {};
