#pragma once
// What a failing call tells the user, for the tests of the layer's file services.
#include <functional>
#include <optional>
#include <string>

// The message of the exception `action` throws as E, or nothing when it throws nothing or something else.
template <class E>
std::optional<std::string> MessageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const E& e) {
        return e.Message();
    } catch (...) {
    }
    return std::nullopt;
}
