/*
 * Looks up the toolkit's own texts in a table with one row per language tag, where a text's column
 * is its key's position in kKeys. The language is chosen once, from the preferred languages among
 * the tags the table carries. A lookup that finds no row for the language uses English, and a key
 * that is not in kKeys comes back as itself.
 */
#include "toolkit/texts.hpp"

#include <array>
#include <map>

#include "platform/translations.hpp"

namespace toolkit {
namespace {

// Every row must list its texts in this order; a new key needs its text at the same position in
// each row.
constexpr std::array<std::string_view, 9> kKeys = {
    text::ok,         text::cancel,    text::open,       text::home,         text::parentFolder,
    text::openFolder, text::noFolders, text::cannotList, text::noSuchFolder,
};

// Texts in the order of kKeys, per language.
using Row = std::array<std::string_view, kKeys.size()>;
const std::map<std::string_view, Row, std::less<>>& table() {
  // Built on the first call; C++ makes this function-local static initialise once even if threads
  // race to it.
  static const std::map<std::string_view, Row, std::less<>> rows = {
      {"en", {"OK", "Cancel", "Open", "Home", "Parent folder", "Open folder", "No folders here",
              "This folder cannot be read", "This folder does not exist"}},
      {"da", {"OK", "Annuller", "Åbn", "Hjem", "Overordnet mappe", "Åbn mappe", "Ingen mapper her",
              "Denne mappe kan ikke læses", "Denne mappe findes ikke"}},
      {"de", {"OK", "Abbrechen", "Öffnen", "Persönlicher Ordner", "Übergeordneter Ordner", "Ordner öffnen",
              "Hier gibt es keine Ordner", "Dieser Ordner kann nicht gelesen werden", "Dieser Ordner existiert nicht"}},
      {"es", {"Aceptar", "Cancelar", "Abrir", "Carpeta personal", "Carpeta superior", "Abrir carpeta",
              "No hay carpetas aquí", "No se puede leer esta carpeta", "Esta carpeta no existe"}},
      {"fr", {"OK", "Annuler", "Ouvrir", "Dossier personnel", "Dossier parent", "Ouvrir un dossier",
              "Aucun dossier ici", "Impossible de lire ce dossier", "Ce dossier n'existe pas"}},
      {"it", {"OK", "Annulla", "Apri", "Cartella home", "Cartella superiore", "Apri cartella",
              "Nessuna cartella qui", "Impossibile leggere questa cartella", "Questa cartella non esiste"}},
      {"ja", {"OK", "キャンセル", "開く", "ホーム", "親フォルダー", "フォルダーを開く", "フォルダーがありません",
              "このフォルダーは読み込めません", "このフォルダーは存在しません"}},
      {"pt", {"OK", "Cancelar", "Abrir", "Pasta pessoal", "Pasta superior", "Abrir pasta", "Não há pastas aqui",
              "Não é possível ler esta pasta", "Esta pasta não existe"}},
      {"pt-BR", {"OK", "Cancelar", "Abrir", "Pasta pessoal", "Pasta superior", "Abrir pasta", "Nenhuma pasta aqui",
                 "Não foi possível ler esta pasta", "Esta pasta não existe"}},
      {"ru", {"ОК", "Отмена", "Открыть", "Домашняя папка", "Родительская папка", "Открыть папку",
              "Здесь нет папок", "Не удаётся прочитать эту папку", "Такой папки нет"}},
      {"zh-Hans", {"确定", "取消", "打开", "主文件夹", "上级文件夹", "打开文件夹", "此处没有文件夹", "无法读取此文件夹", "此文件夹不存在"}},
  };
  return rows;
}

}  // namespace

const std::vector<std::string>& languages() {
  static const std::vector<std::string> tags = [] {
    // English goes first; the other tags follow in the map's byte order: da, de, es, fr, it, ja,
    // pt, pt-BR, ru, zh-Hans.
    std::vector<std::string> out{"en"};
    for (auto& [tag, row] : table())
      if (tag != "en") out.emplace_back(tag);
    return out;
  }();
  return tags;
}

const std::string& textLanguage() {
  // Held for the life of the process, so a later change to the locale environment is not seen.
  static const std::string language = platform::chooseLanguage(platform::preferredLanguages(), languages());
  return language;
}

std::string localText(std::string_view key, std::string_view language) {
  std::size_t index = 0;
  while (index < kKeys.size() && kKeys[index] != key) ++index;
  // Keys are matched by their text; an unknown key such as "Save" returns "Save" unchanged.
  if (index == kKeys.size()) return std::string(key);
  auto row = table().find(language);
  // Tags match exactly: "pt-PT" or "xx" get the English row, which the table always has, so the
  // lookup after this cannot fail.
  if (row == table().end()) row = table().find("en");
  return std::string(row->second[index]);
}

std::string localText(std::string_view key) { return localText(key, textLanguage()); }

}  // namespace toolkit
