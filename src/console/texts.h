// The dialogue's texts, as the Shift_JIS bytes that a Japanese Windows console
// shows; write_text() converts them where the console expects another encoding.
#pragma once

extern const char range_question_text[];
extern const char start_prompt_text[];
extern const char end_prompt_text[];
extern const char number_format[];
extern const char repeat_question_text[];
extern const char failure_text[];
extern const char continue_text[];
