/*
 * Counts a volatile 32-bit counter from zero up to spin_steps in three differently written loops,
 * whose cost in time is their only result. The functions take no arguments, return nothing and
 * share no state, so a caller can run them in any order. Where the header defines
 * SPIN_PLACED_COPIES, two assembly routines with fixed body positions are added, built from one
 * macro.
 */
#include "loop_forms.h"

#include <cstdint>

#include "generation/timing_source.h"

SPIN_LOOP_PLACEMENT void spin_form_test_then_increment()
{
    volatile int32_t counter = 0;
    // Volatile forbids merging the read in this test with the one in the increment, so both stay
    // in each step.
    while (counter < spin_steps) {
        counter = counter + 1;
    }
}

SPIN_LOOP_PLACEMENT void spin_form_do_while_increment()
{
    volatile int32_t counter = 0;
    // A do-while runs its body before its first test, so without this check a limit of zero would
    // still cost one step.
    if (counter < spin_steps) {
        // The body is empty because the condition does all the work: with a limit of 3 it compares
        // 1, 2 and 3, and stops at 3.
        do {
        } while (++counter < spin_steps);
    }
}

SPIN_LOOP_PLACEMENT void spin_form_not_equal()
{
    volatile int32_t counter = 0;
    // The one load goes into value, which serves both the test and the increment. The loop ends
    // only on exact equality, which counting up from 0 by 1 reaches for any limit that is not
    // negative.
    for (int32_t value; (value = counter) != spin_steps;) {
        counter = value + 1;
    }
}

#ifdef SPIN_PLACED_COPIES
// The counter at -4(%rsp), in the red zone, as g++ keeps it. The nops before
// the body run once; the body is 18 bytes.
#define SPIN_COPY_AT(offset)                                                                                           \
    ".pushsection .text\n"                                                                                             \
    ".p2align 6\n"                                                                                                     \
    ".globl spin_copy_body_at_" #offset "\n"                                                                           \
    ".hidden spin_copy_body_at_" #offset "\n"                                                                          \
    ".type spin_copy_body_at_" #offset ", @function\n"                                                                 \
    "spin_copy_body_at_" #offset ":\n"                                                                                 \
    "    movl $0, -4(%rsp)\n"                                                                                          \
    "    movl -4(%rsp), %eax\n"                                                                                        \
    "    cmpl $9999999, %eax\n"                                                                                        \
    "    jg 2f\n"                                                                                                      \
    "    .p2align 6\n"                                                                                                 \
    "    .skip " #offset ", 0x90\n"                                                                                    \
    "1:  addl $1, %eax\n"                                                                                              \
    "    movl %eax, -4(%rsp)\n"                                                                                        \
    "    movl -4(%rsp), %eax\n"                                                                                        \
    "    cmpl $9999999, %eax\n"                                                                                        \
    "    jle 1b\n"                                                                                                     \
    "2:  ret\n"                                                                                                        \
    ".size spin_copy_body_at_" #offset ", . - spin_copy_body_at_" #offset "\n"                                         \
    ".popsection\n"

// The 18 bytes take offsets 0 to 17 of the line. The limit is a literal here: the copy makes
// 10,000,000 steps whatever spin_steps is, so a change of spin_steps must be carried over by hand.
asm(SPIN_COPY_AT(0));
// The bytes run from 56 to 73 and cross the line's end at 64. The numeric labels 1 and 2 may
// repeat, so both expansions can stand in one file.
asm(SPIN_COPY_AT(56));
#endif
