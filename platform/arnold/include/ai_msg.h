/*
 * Declares three printf-style log calls whose format attribute lets the compiler check the
 * arguments.
 */
#pragma once

// printf-formatted into the log.
void AiMsgError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void AiMsgWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void AiMsgInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
