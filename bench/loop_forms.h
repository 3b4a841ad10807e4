// Other ways to write the busy loop's steps, timed beside spin_delay() by the
// benchmark: each form loads the volatile counter, compares it with
// spin_steps, adds one and stores it in every step, and each is placed the
// way spin_delay() is, so that only the form differs. The placement test
// checks that each form's body lies inside one 64-byte line.
#pragma once

// The form the program had before: the loop's test reads the counter, and
// the increment reads it again (g++ loads it twice, clang adds to it in
// memory and loads it for the test).
void spin_form_test_then_increment();

// A do-while loop whose pre-increment's result is compared.
void spin_form_do_while_increment();

// The program's form, with != in place of <.
void spin_form_not_equal();

// The instructions that g++ makes of spin_delay(), written out with the
// loop's body starting at the given offset in a 64-byte line: at 0 it lies
// inside the line, at 56 it crosses into the next. Only x86-64 ELF builds
// have them.
#if defined(__x86_64__) && defined(__ELF__)
#define SPIN_PLACED_COPIES 1
extern "C" void spin_copy_body_at_0();
extern "C" void spin_copy_body_at_56();
#endif
