#pragma once
// The text of an exception for the messages that show it.

#include <exception>
#include <string>

// What the exception says: what() of a std::exception, "неизвестная ошибка" for anything else.
inline std::string error_text(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "неизвестная ошибка";
    }
}
