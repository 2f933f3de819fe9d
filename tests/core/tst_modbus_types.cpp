// Result codes, register descriptors and the descriptor table.

#include "core/modbus_client.h"

#include <QtTest>

#include <stdexcept>

namespace {

// Checks the Modbus value types from the outside. It covers the numbering of ModbusStatus and the
// text each code maps to, through both ModbusClient and the free function modbus_status_text, and
// the lower-case names of the register types. It also covers the range checks, defaults and
// field-by-field equality of ModbusRegister, and how ModbusRegisterMap keeps order, refuses
// duplicate names and shares the descriptors it holds. Each data-driven slot gets its rows from
// the matching _data slot by column name, so the QFETCH types must match the column types exactly.
// The two message constants are compared verbatim with exception texts, so they must follow the
// constructor's wording byte for byte.
const QString BAD_ADDRESS = QStringLiteral("Адрес регистра должен быть в диапазоне 0-65535");
const QString BAD_COUNT = QStringLiteral("Количество регистров должно быть >= 1");

// Builds a shared descriptor and leaves the constructor's remaining parameters at their defaults
// (holding, count 1, writable, as descriptor_defaults pins them); the map tests only need the
// address and name to tell entries apart.
std::shared_ptr<ModbusRegister> reg(int address, const std::string& name)
{
    return std::make_shared<ModbusRegister>(address, name, "описание");
}

} // namespace

// QtTest runs each private slot as a test function; a slot named X_data is not a test itself but
// supplies the rows that X reads.
class TestModbusTypes : public QObject {
    Q_OBJECT

private slots:
    void status_values();
    void status_messages_data();
    void status_messages();
    void register_type_values();
    void descriptor_checks_data();
    void descriptor_checks();
    void descriptor_defaults();
    void descriptor_equality_data();
    void descriptor_equality();
    void map_keeps_order_and_refuses_duplicates();
    void map_lists_are_snapshots_of_shared_descriptors();
};

void TestModbusTypes::status_values()
{
    // The numbering is pinned because status_messages passes plain integers: renumbering the
    // enumeration would make an int row name a different member.
    QCOMPARE(static_cast<int>(ModbusStatus::SUCCESS), 0);
    QCOMPARE(static_cast<int>(ModbusStatus::DEVICE_ERROR), 1);
    QCOMPARE(static_cast<int>(ModbusStatus::CONNECTION_ERROR), 2);
    QCOMPARE(static_cast<int>(ModbusStatus::TIMEOUT), 3);
    QCOMPARE(static_cast<int>(ModbusStatus::INVALID_PARAMS), 4);
}

void TestModbusTypes::status_messages_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::newRow("SUCCESS") << 0 << QStringLiteral("Успешное выполнение");
    QTest::newRow("DEVICE_ERROR") << 1 << QStringLiteral("Ошибка устройства Modbus");
    QTest::newRow("CONNECTION_ERROR") << 2 << QStringLiteral("Ошибка связи");
    QTest::newRow("TIMEOUT") << 3 << QStringLiteral("Таймаут операции");
    QTest::newRow("INVALID_PARAMS") << 4 << QStringLiteral("Некорректные параметры");
    // Values outside 0 to 4 on either side, here 5 and -1, must fall back to the same
    // unknown-status text rather than throw.
    QTest::newRow("5") << 5 << QStringLiteral("Неизвестный статус");
    QTest::newRow("-1") << -1 << QStringLiteral("Неизвестный статус");
}

void TestModbusTypes::status_messages()
{
    QFETCH(int, status);
    QFETCH(QString, text);
    ModbusClient link;
    // A plain integer and the enumeration member of the same value give the same text.
    QCOMPARE(QString::fromStdString(link.get_status_message(status)), text);
    // Only 0 to 4 are cast to ModbusStatus, so the out-of-range rows go through the int overload
    // alone.
    if (status >= 0 && status <= 4)
        QCOMPARE(QString::fromStdString(
                     link.get_status_message(static_cast<ModbusStatus>(status))),
                 text);
    // The free function must agree with the client on every row, the unknown ones included.
    QCOMPARE(QString::fromStdString(modbus_status_text(status)), text);
}

void TestModbusTypes::register_type_values()
{
    QCOMPARE(register_type_value(RegisterType::HOLDING), "holding");
    QCOMPARE(register_type_value(RegisterType::INPUT), "input");
    QCOMPARE(register_type_value(RegisterType::COIL), "coil");
    QCOMPARE(register_type_value(RegisterType::DISCRETE), "discrete");
}

void TestModbusTypes::descriptor_checks_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("error"); // empty: created

    QTest::newRow("address 0") << 0 << 1 << QString();
    QTest::newRow("address 65535") << 65535 << 1 << QString();
    // No check combines address and count: address 65535 with count 6 reaches past the last
    // address yet is accepted, and a count of 5000 meets no upper bound.
    QTest::newRow("block past the end") << 65535 << 6 << QString();
    QTest::newRow("large count") << 10 << 5000 << QString();
    QTest::newRow("address -1") << -1 << 1 << BAD_ADDRESS;
    QTest::newRow("address 65536") << 65536 << 1 << BAD_ADDRESS;
    QTest::newRow("count 0") << 0 << 0 << BAD_COUNT;
    QTest::newRow("count -3") << 100 << -3 << BAD_COUNT;
    // With both fields bad (address -1, count 0) the address message is expected, so the
    // constructor has to test the address before the count.
    QTest::newRow("address checked first") << -1 << 0 << BAD_ADDRESS;
}

void TestModbusTypes::descriptor_checks()
{
    QFETCH(int, address);
    QFETCH(int, count);
    QFETCH(QString, error);
    // A row either constructs and must have an empty error column, or throws std::invalid_argument
    // whose what() must equal the row's message; any other exception type escapes this catch and
    // fails the test.
    try {
        ModbusRegister r(address, "r", "d", RegisterType::INPUT, count, false);
        QVERIFY2(error.isEmpty(), "descriptor created despite a bad field");
        QCOMPARE(r.address, address);
        QCOMPARE(r.count, count);
    } catch (const std::invalid_argument& e) {
        QCOMPARE(QString::fromUtf8(e.what()), error);
    }
}

void TestModbusTypes::descriptor_defaults()
{
    // Only address, name and description are passed; empty name and description are accepted
    // without complaint.
    const ModbusRegister r(7, "", "");
    QCOMPARE(r.address, 7);
    QVERIFY(r.name.empty());
    QVERIFY(r.description.empty());
    QVERIFY(r.type == RegisterType::HOLDING);
    QCOMPARE(r.count, 1);
    QCOMPARE(r.writable, true);
}

void TestModbusTypes::descriptor_equality_data()
{
    QTest::addColumn<int>("field"); // index of the field that differs, -1 for none
    QTest::newRow("all six equal") << -1;
    QTest::newRow("address") << 0;
    QTest::newRow("name") << 1;
    QTest::newRow("description") << 2;
    QTest::newRow("type") << 3;
    QTest::newRow("count") << 4;
    QTest::newRow("writable") << 5;
}

void TestModbusTypes::descriptor_equality()
{
    QFETCH(int, field);
    // Both descriptors start equal in all six fields, and the switch changes just the field the
    // row names, so each field alone must be enough to make == false and != true.
    const ModbusRegister a(10, "name", "Имя устройства", RegisterType::HOLDING, 6, true);
    ModbusRegister b(10, "name", "Имя устройства", RegisterType::HOLDING, 6, true);
    switch (field) {
    case 0: b.address = 11; break;
    case 1: b.name = "Name"; break;
    case 2: b.description = "Имя"; break;
    case 3: b.type = RegisterType::INPUT; break;
    case 4: b.count = 5; break;
    case 5: b.writable = false; break;
    default: break;
    }
    // Both operators are checked because != is a separate operator whose result is not derived
    // from == by the language.
    QCOMPARE(a == b, field < 0);
    QCOMPARE(a != b, field >= 0);
}

void TestModbusTypes::map_keeps_order_and_refuses_duplicates()
{
    ModbusRegisterMap map;
    // A fresh map lists nothing.
    QVERIFY(map.get_all_registers().empty());
    auto a = reg(1, "a");
    auto b = reg(2, "b");
    auto c = reg(3, "c");
    map.add_register(a);
    map.add_register(b);
    map.add_register(c);

    // Same name, different descriptor: refused; the table stays as it was.
    auto second_b = reg(99, "b");
    try {
        map.add_register(second_b);
        // Reached only if add_register returned normally.
        QFAIL("duplicate name accepted");
    } catch (const std::invalid_argument& e) {
        // The message embeds the refused name, b in this case.
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Регистр с именем b уже существует"));
    }
    // Equal descriptor under a taken name: refused too, only the name counts.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, map.add_register(reg(1, "a")));

    // get_register hands back the very shared_ptr that was added, compared by pointer, and nullptr
    // for an unknown name rather than throwing.
    QCOMPARE(map.get_register("b"), b);
    QCOMPARE(map.get_register("zzz"), nullptr);
    // Insertion order is kept, and the two refused adds left the size at 3.
    const auto all = map.get_all_registers();
    QCOMPARE(all.size(), size_t(3));
    QCOMPARE(all[0], a);
    QCOMPARE(all[1], b);
    QCOMPARE(all[2], c);
}

void TestModbusTypes::map_lists_are_snapshots_of_shared_descriptors()
{
    ModbusRegisterMap map;
    auto a = reg(1, "a");
    map.add_register(a);
    // get_all_registers returns a vector by value: the list taken here still has one element after
    // b is added below.
    auto list = map.get_all_registers();
    map.add_register(reg(2, "b"));
    QCOMPARE(list.size(), size_t(1));
    QCOMPARE(map.get_all_registers().size(), size_t(2));

    // The table refers to the descriptor it was given: no copy.
    a->count = 4;
    QCOMPARE(map.get_register("a")->count, 4);
    // The snapshot holds the same pointer too, so snapshot, table and caller all see one
    // descriptor.
    QCOMPARE(list.front().get(), a.get());
}

QTEST_GUILESS_MAIN(TestModbusTypes)
#include "tst_modbus_types.moc"
