/*
 * Declares the call that marks a binder as VINTF stable.
 */
#pragma once

#include <android/binder_ibinder.h>

#ifdef __cplusplus
extern "C" {
#endif

void AIBinder_markVintfStability(AIBinder* binder);

#ifdef __cplusplus
}
#endif
