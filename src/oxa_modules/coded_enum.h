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

    // The member with that code; throws std::invalid_argument for any other code.
    static Derived decode(int code)
    {
        for (Value member : Derived::all)
            if (static_cast<int>(member) == code)
                return Derived(member);
        throw std::invalid_argument(std::to_string(code) + " is not a valid " +
                                    std::string(Derived::enum_name));
    }

    // True when `code` is the code of a member.
    static bool is_member(int code)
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
    Value value_;
};
