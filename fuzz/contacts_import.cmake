# The two readers of imported contact files; seeded with the import fixtures.
set(import_sources ${text_sources} ${SRC}/contacts/decode_text.cpp ${SRC}/contacts/phone_number.cpp)
fuzz_target(fuzz_vcard ${CMAKE_CURRENT_LIST_DIR}/vcard_fuzz.cpp
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/../tests/fixtures/import
  SOURCES ${import_sources} ${SRC}/contacts/vcard.cpp)
fuzz_target(fuzz_contacts_csv ${CMAKE_CURRENT_LIST_DIR}/contacts_csv_fuzz.cpp
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/../tests/fixtures/import
  SOURCES ${import_sources} ${SRC}/contacts/contacts_csv.cpp ${SRC}/contacts/csv_reader.cpp)
