#pragma once
// Coded device settings: integer enumerations whose members equal their register codes.
//
// An enumeration is a small class over a plain `enum Value : int`:
//
//     struct FooCodes { enum Value : int { A = 0, B = 1 }; };
//     class Foo : public CodedEnum<Foo, FooCodes> {
//     public:
//         using CodedEnum::CodedEnum;
//         static constexpr std::string_view enum_name = "Foo";
//         static constexpr std::array all = {A, B};          // ascending code order
//         static std::string_view text_of(Value v);           // display text (fallback for others)
//     };
//
// A member converts to its code wherever an integer is expected, compares with members and codes,
// and decoding a code that belongs to no member throws std::invalid_argument
// "<code> is not a valid <enum_name>". Members iterate in ascending code order, which is the order
// in which the panels fill their combo boxes.
//
// A module can hold a code that no member has (a newer firmware's, or one set by another tool).
// from_code() keeps such a code as an unknown value: it shows the enumeration's fallback text,
// compares equal only to the same code, and is written back as the code it was read as, so that
// one such register spoils only its own field.

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

template <typename Derived, typename Codes>
class CodedEnum : public Codes {
public:
    using Value = typename Codes::Value;

    constexpr CodedEnum(Value v) : value_(v) {}

    constexpr operator Value() const { return value_; }
    constexpr Value value() const { return value_; }
    constexpr int code() const { return static_cast<int>(value_); }

    // The member's display text.
    std::string text() const { return std::string(Derived::text_of(value_)); }

    // True when the value is a member; false for a code kept by from_code() that none has.
    constexpr bool known() const { return is_member(code()); }

    // The member with that code; throws std::invalid_argument for any other code.
    static Derived decode(int code)
    {
        if (!is_member(code))
            throw std::invalid_argument(invalid_code_text(code));
        return Derived(static_cast<Value>(code));
    }

    // The member with that code, or the code itself as an unknown value.
    static constexpr Derived from_code(int code) { return Derived(static_cast<Value>(code)); }

    // "<code> is not a valid <enum_name>".
    static std::string invalid_code_text(int code)
    {
        return std::to_string(code) + " is not a valid " + std::string(Derived::enum_name);
    }

    // The text shown for a code that no member has.
    static std::string unknown_text() { return std::string(Derived::text_of(unknown_value())); }

    // True when `code` is the code of a member.
    static constexpr bool is_member(int code)
    {
        for (Value member : Derived::all)
            if (static_cast<int>(member) == code)
                return true;
        return false;
    }

    // All members in ascending code order.
    static std::vector<Derived> members()
    {
        return std::vector<Derived>(std::begin(Derived::all), std::end(Derived::all));
    }

private:
    // A code that no member has: one above the highest member's.
    static constexpr Value unknown_value()
    {
        int highest = 0;
        for (Value member : Derived::all)
            highest = std::max(highest, static_cast<int>(member));
        return static_cast<Value>(highest + 1);
    }

    Value value_;
};
