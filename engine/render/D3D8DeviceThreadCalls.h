#pragma once
// The render facility's guards for operations that make or free device objects: a call from
// another thread (a game state's loading thread) is handed to the device's thread and waited
// for. Only the facility's own sources include this.
#include "engine/render/RenderBuffers.h"

#define ON_DEVICE_THREAD_RETURN(expr)                  \
    if (!OnDeviceThread()) {                           \
        decltype(expr) result_{};                      \
        RunOnDeviceThread([&] { result_ = (expr); });  \
        return result_;                                \
    }
#define ON_DEVICE_THREAD(expr)                  \
    if (!OnDeviceThread()) {                    \
        RunOnDeviceThread([&] { (expr); });     \
        return;                                 \
    }
