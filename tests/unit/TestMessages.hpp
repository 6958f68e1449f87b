#pragma once
// What a failing call tells the user, for the tests of the layer's file services.
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include "layer/Exceptions.hpp"

// The message of the exception `action` throws as E, or nothing when it throws nothing. Any other
// exception gives a text that says so, which equals neither nothing nor a message a check expects.
template <class E>
std::optional<std::string> MessageOf(const std::function<void()>& action)
{
    static_assert(std::is_base_of_v<kestrane::Exception, E>);
    try {
        action();
    } catch (const kestrane::Exception& e) {
        // One handler for every Exception, so that E may be Exception itself.
        if (dynamic_cast<const E*>(&e) != nullptr)
            return e.Message();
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
