#pragma once
// What a failing call tells the user, for the tests of the layer's file services.
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "layer/Exceptions.hpp"

// The message of the exception `action` throws as E, or nothing when it throws nothing. Any other
// exception gives a text that says so, which equals neither nothing nor a message a check expects.
template <class E>
std::optional<std::string> MessageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const E& e) {
        return e.Message();
    } catch (const kestrane::Exception& e) {
        return "another exception: " + e.Message();
    } catch (const std::exception& e) {
        return std::string("another exception: ") + e.what();
    } catch (...) {
        return std::string("another exception");
    }
    return std::nullopt;
}

// Whether `action` throws E (and not something else).
template <class E>
bool Throws(const std::function<void()>& action)
{
    try {
        action();
    } catch (const E&) {
        return true;
    } catch (...) {
    }
    return false;
}
