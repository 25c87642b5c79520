/*
 * Draws pages of sample sentences with Qt and records where each word landed, as the known answer
 * for text recognition. A table gives each language its lines and fonts; the renderer draws lines
 * from it until the page is full and measures the words with the same font. Languages written with
 * spaces are split by the shared word-character rule, the others at '|' marks that are removed
 * before drawing. The corpus builder runs this over languages, sizes, colours and fonts. Qt needs
 * its GUI application object before any of the font code runs.
 */
#include "language_pages.h"

#include <QFont>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <map>

#include "platform/word_split.h"

namespace qm::ocr_corpus {
namespace {

// Running text of the kind a reader meets on screen: news, mail, help pages, shop pages. For
// Chinese and Japanese, '|' marks where the words a reader would look up start and end; it is not
// drawn.
struct LanguageText {
  // The number of tuning lines matters to language_corpus(), which starts pages at every fourth
  // line: 8 lines give two starting places and 16 give four.
  std::vector<const char*> tuning;
  std::vector<const char*> held_out;
  std::vector<QString> fonts;
  // True when the lines carry '|' marks. Without it a line is drawn and split as it stands, so the
  // flag and the marks must change together.
  bool unspaced = false;
};

// The table is built on the first call and lives until the program ends, so the references callers
// keep into it stay valid. An unknown language makes their at() throw std::out_of_range.
const std::map<std::string, LanguageText>& texts() {
  static const std::map<std::string, LanguageText> all = {
      {"en",
       {{"The main street leads past the old town hall.", "Please check your settings once again.",
         "The train to Leeds is running ten minutes late.", "Open the menu and choose Save as.",
         "Larger files need more space on the disk.", "We are closing the shop earlier today.",
         "The translation appears beside the dictionary.", "In fine weather we walk down to the river."},
        {"It rained all day long yesterday.", "The apples from the garden taste sweet.",
         "Could you tell me the way to the station?", "The office stays closed over the holidays."},
        {"DejaVu Sans", "Liberation Serif", "Noto Sans"}}},
      {"de",
       {{"Die Straße führt am alten Rathaus vorbei.", "Bitte prüfen Sie Ihre Einstellungen erneut.",
         "Der Zug nach München hat zehn Minuten Verspätung.", "Öffnen Sie das Menü und wählen Sie Speichern.",
         "Für größere Dateien brauchen Sie mehr Speicher.", "Wir schließen das Geschäft heute früher.",
         "Die Übersetzung erscheint neben dem Wörterbuch.", "Bei schönem Wetter gehen wir zum Fluss."},
        {"Gestern hat es den ganzen Tag geregnet.", "Die Äpfel aus dem Garten schmecken süß.",
         "Können Sie mir bitte den Weg erklären?", "Das Büro bleibt über die Feiertage geschlossen."},
        {"DejaVu Sans", "Liberation Serif", "Noto Sans"}}},
      {"fr",
       {{"La rue principale mène à la vieille église.", "Vérifiez vos paramètres avant de continuer.",
         "Le train pour Lyon a dix minutes de retard.", "Ouvrez le menu et choisissez Enregistrer.",
         "Nous fermons le magasin plus tôt ce soir.", "La traduction s'affiche à côté du dictionnaire.",
         "Cette fenêtre reste ouverte jusqu'à la fin.", "Les élèves préparent une fête pour Noël."},
        {"Hier, il a plu pendant toute la journée.", "Les pommes du jardin sont très sucrées.",
         "Pouvez-vous m'expliquer le chemin, s'il vous plaît ?", "Le bureau sera fermé pendant les congés."},
        {"DejaVu Sans", "Liberation Serif", "Noto Sans"}}},
      {"es",
       {{"La calle principal lleva a la vieja iglesia.", "Revise la configuración antes de continuar.",
         "El tren a Sevilla tiene diez minutos de retraso.", "Abra el menú y elija Guardar como.",
         "Cerramos la tienda más temprano esta noche.", "La traducción aparece junto al diccionario.",
         "El niño pequeño aprendió a nadar en verano.", "¿Dónde está la estación de autobuses?"},
        {"Ayer llovió durante todo el día.", "Las manzanas del jardín son muy dulces.",
         "¿Me puede explicar el camino, por favor?", "La oficina estará cerrada en las vacaciones."},
        {"DejaVu Sans", "Liberation Serif", "Noto Sans"}}},
      {"it",
       {{"La strada principale porta alla vecchia chiesa.", "Controlla le impostazioni prima di continuare.",
         "Il treno per Milano ha dieci minuti di ritardo.", "Apri il menu e scegli Salva con nome.",
         "Chiudiamo il negozio più presto stasera.", "La traduzione appare accanto al dizionario.",
         "Perché la finestra non si chiude più?", "Gli studenti preparano una festa per Natale."},
        {"Ieri ha piovuto per tutta la giornata.", "Le mele del giardino sono molto dolci.",
         "Può spiegarmi la strada, per favore?", "L'ufficio resterà chiuso durante le feste."},
        {"DejaVu Sans", "Liberation Serif", "Noto Sans"}}},
      {"pt",
       {{"A rua principal leva à velha igreja.", "Verifique as configurações antes de continuar.",
         "O comboio para Lisboa tem dez minutos de atraso.", "Abra o menu e escolha Guardar como.",
         "Fechamos a loja mais cedo esta noite.", "A tradução aparece ao lado do dicionário.",
         "Não se esqueça de levar o guarda-chuva.", "Os alunos preparam uma festa de aniversário."},
        {"Ontem choveu durante o dia inteiro.", "As maçãs do jardim são muito doces.",
         "Pode explicar-me o caminho, por favor?", "O escritório estará fechado nas férias."},
        {"DejaVu Sans", "Liberation Serif", "Noto Sans"}}},
      {"ru",
       {{"Главная улица ведёт к старой церкви.", "Проверьте настройки перед продолжением.",
         "Поезд в Москву опаздывает на десять минут.", "Откройте меню и выберите Сохранить как.",
         "Сегодня мы закрываем магазин раньше.", "Перевод появляется рядом со словарём.",
         "Это окно останется открытым до конца.", "Ученики готовят праздник к Новому году."},
        {"Вчера весь день шёл сильный дождь.", "Яблоки из нашего сада очень сладкие.",
         "Скажите, пожалуйста, как пройти к вокзалу?", "Офис будет закрыт во время праздников."},
        {"DejaVu Sans", "Liberation Serif", "Noto Sans"}}},
      {"ko",
       {{"큰길을 따라가면 오래된 교회가 나옵니다.", "계속하기 전에 설정을 확인하세요.",
         "서울행 기차가 십 분 늦게 도착합니다.", "메뉴를 열고 다른 이름으로 저장을 고르세요.",
         "오늘은 가게를 일찍 닫습니다.", "번역은 사전 옆에 나타납니다.",
         "이 창은 작업이 끝날 때까지 열려 있습니다.", "학생들이 생일 파티를 준비합니다."},
        {"어제는 하루 종일 비가 내렸습니다.", "정원의 사과는 아주 달콤합니다.",
         "역까지 가는 길을 알려 주시겠어요?", "휴일 동안 사무실은 문을 닫습니다.",
         "박물관은 월요일에 문을 닫습니다.", "새 앱을 설치한 뒤 다시 시작하세요.",
         "다음 주에 가족과 여행을 갑니다.", "배터리가 얼마 남지 않았습니다."},
        {"Noto Sans CJK KR", "UnDotum", "Noto Serif CJK KR"}}},
      {"ja",
       {{"|大通り|を|進む|と|古い|教会|が|見え|ます|。", "|続ける|前|に|設定|を|確認|して|ください|。",
         "|東京|行き|の|電車|は|十分|遅れて|います|。", "|メニュー|を|開いて|保存|を|選んで|ください|。",
         "|今日|は|お店|を|早く|閉め|ます|。", "|翻訳|は|辞書|の|隣|に|表示|され|ます|。",
         "|この|窓|は|作業|が|終わる|まで|開いて|います|。", "|学生|たち|が|誕生日|の|準備|を|して|います|。",
         "|新しい|メッセージ|が|三件|届いて|います|。", "|写真|を|共有|する|には|ここ|を|押して|ください|。",
         "|明日|の|会議|は|午後|二時|から|始まり|ます|。", "|パスワード|を|忘れた|場合|は|管理者|に|連絡|して|ください|。",
         "|図書館|で|本|を|借りる|には|登録|が|必要|です|。", "|この|ファイル|は|読み取り|専用|です|。",
         "|週末|に|家族|と|海|へ|行き|ました|。", "|画面|の|明るさ|を|調整|できます|。"},
        {"|昨日|は|一日中|雨|が|降り|ました|。", "|庭|の|林檎|は|とても|甘い|です|。",
         "|駅|まで|の|道|を|教えて|ください|。", "|休日|の|間|、|事務所|は|閉まり|ます|。",
         "|美術館|は|月曜日|に|休館|します|。", "|新しい|アプリ|を|入れて|から|再起動|して|ください|。",
         "|来週|の|旅行|の|予定|を|立てて|います|。", "|電池|の|残量|が|少なく|なって|います|。"},
        {"Noto Sans CJK JP", "IPAGothic", "IPAMincho", "Noto Serif CJK JP"},
        true}},
      {"zh-Hans",
       {{"|沿着|大街|走|就|能|看到|老|教堂|。", "|继续|之前|请|检查|您的|设置|。",
         "|开往|北京|的|火车|晚点|十|分钟|。", "|打开|菜单|然后|选择|另存为|。",
         "|今天|商店|提前|关门|。", "|翻译|会|显示|在|词典|旁边|。",
         "|这个|窗口|会|一直|开着|直到|结束|。", "|学生|们|正在|准备|生日|聚会|。",
         "|您|有|三|条|新|消息|。", "|点击|这里|分享|照片|。",
         "|明天|的|会议|下午|两点|开始|。", "|如果|忘记|密码|请|联系|管理员|。",
         "|在|图书馆|借书|需要|先|注册|。", "|这个|文件|是|只读|的|。",
         "|周末|我们|和|家人|去|海边|了|。", "|您|可以|调整|屏幕|的|亮度|。"},
        {"|昨天|下|了|一整天|的|雨|。", "|花园|里|的|苹果|非常|甜|。",
         "|请|告诉|我|去|车站|的|路|。", "|假期|期间|办公室|不|开门|。",
         "|博物馆|每周|一|闭馆|。", "|安装|新|应用|后|请|重启|电脑|。",
         "|我们|下周|去|旅行|。", "|电池|电量|不足|。"},
        {"Noto Sans CJK SC", "WenQuanYi Micro Hei", "WenQuanYi Zen Hei", "Noto Serif CJK SC"},
        true}},
      {"zh-Hant",
       {{"|沿著|大街|走|就|能|看到|老|教堂|。", "|繼續|之前|請|檢查|您的|設定|。",
         "|開往|台北|的|火車|誤點|十|分鐘|。", "|打開|選單|然後|選擇|另存新檔|。",
         "|今天|商店|提前|關門|。", "|翻譯|會|顯示|在|詞典|旁邊|。",
         "|這個|視窗|會|一直|開著|直到|結束|。", "|學生|們|正在|準備|生日|聚會|。",
         "|您|有|三|則|新|訊息|。", "|點擊|這裡|分享|照片|。",
         "|明天|的|會議|下午|兩點|開始|。", "|如果|忘記|密碼|請|聯絡|管理員|。",
         "|在|圖書館|借書|需要|先|註冊|。", "|這個|檔案|是|唯讀|的|。",
         "|週末|我們|和|家人|去|海邊|了|。", "|您|可以|調整|螢幕|的|亮度|。"},
        {"|昨天|下|了|一整天|的|雨|。", "|花園|裡|的|蘋果|非常|甜|。",
         "|請|告訴|我|去|車站|的|路|。", "|假期|期間|辦公室|不|開門|。",
         "|博物館|每週|一|休館|。", "|安裝|新|應用程式|後|請|重新|啟動|。",
         "|我們|下週|去|旅行|。", "|電池|電量|不足|。"},
        {"Noto Sans CJK TC", "WenQuanYi Micro Hei", "WenQuanYi Zen Hei", "Noto Serif CJK TC"},
        true}},
  };
  return all;
}

// One word character is enough for a piece to count, and a piece of pure punctuation is dropped.
// The test goes by UTF-16 unit, so a character outside the basic plane is tested as two
// surrogates.
bool has_word_character(const QString& text) {
  for (const QChar c : text)
    if (platform::is_word_character(c.unicode())) return true;
  return false;
}

}  // namespace

// Every name here must be a key of texts(), because language_corpus() looks each one up with at().
// The order is also the order of the pages in the corpus.
std::vector<std::string> page_languages() { return {"en", "de", "fr", "es", "it", "pt", "ru", "ko", "ja", "zh-Hans", "zh-Hant"}; }

std::vector<QString> page_fonts(const std::string& language) { return texts().at(language).fonts; }

// Qt quietly substitutes another family for one it lacks. QFontInfo tells which family is really
// used, so a differing name means the font is missing.
bool font_installed(const QString& family) {
  QFont font(family);
  font.setPixelSize(14);
  return QFontInfo(font).family().compare(family, Qt::CaseInsensitive) == 0;
}

// Collects the marked words of both the tuning and the held-out lines, each once, in the byte
// order of their UTF-8. A language with spaces has no marks and gives an empty list.
std::vector<std::string> page_headwords(const std::string& language) {
  const LanguageText& text = texts().at(language);
  std::vector<std::string> words;
  if (!text.unspaced) return words;
  for (const auto* part : {&text.tuning, &text.held_out})
    for (const char* line : *part)
      for (const QString& word : QString::fromUtf8(line).split('|', Qt::SkipEmptyParts))
        if (has_word_character(word)) words.push_back(word.toStdString());
  // Sorting comes first because std::unique removes only neighbouring duplicates; a word such as
  // "的", found in many lines, would otherwise stay several times.
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

std::size_t tuning_lines(const std::string& language) { return texts().at(language).tuning.size(); }

// Chooses between the two sets of lines and leaves the drawing to render_marked_page().
// `first_line` counts within the chosen set.
LanguagePage render_language_page(const std::string& language, int size, bool dark, int font_index, int first_line,
                                  bool held_out, int width, int height) {
  const LanguageText& text = texts().at(language);
  return render_marked_page(language, held_out ? text.held_out : text.tuning, size, dark, font_index, first_line,
                            held_out, width, height);
}

// Takes the lines from the caller; `language` supplies only the fonts and the way words are split.
// `lines` must not be empty, because line numbers are taken modulo its size. For an unspaced
// language the lines need '|' marks, or a whole line counts as one word.
LanguagePage render_marked_page(const std::string& language, const std::vector<const char*>& lines, int size,
                                bool dark, int font_index, int first_line, bool held_out, int width, int height) {
  const LanguageText& text = texts().at(language);
  // An index past the end wraps around: 4 with three fonts picks font 1.
  const QString family = text.fonts[std::size_t(font_index) % text.fonts.size()];
  CorpusStyle style{family, size, dark ? QColor("#d4d4d4") : QColor("#1e1e1e"),
                    dark ? QColor("#1e1e1e") : QColor("#ffffff")};
  LanguagePage page;
  page.language = language;
  page.held_out = held_out;
  page.unspaced = text.unspaced;
  page.font = family.toStdString();
  CorpusCrop& crop = page.crop;
  crop.style = style;
  crop.name = language + (held_out ? " held-out " : " ") + style.name() + " from line " + std::to_string(first_line);
  crop.image = QImage(width, height, QImage::Format_RGBA8888);
  crop.image.fill(style.background);

  QFont font(family);
  // A size in pixels gives the same glyph size whatever resolution the screen reports; a point
  // size would not.
  font.setPixelSize(size);
  QPainter painter(&crop.image);
  painter.setFont(font);
  painter.setPen(style.foreground);
  const QFontMetricsF metrics(font);
  // Rounding up keeps the line tops on whole pixels. A font height of 16 gives 21.6, so 22, and
  // the lines start at 6, 28, 50 and so on.
  const double line_height = std::ceil(metrics.height() * 1.35);
  const double left = 8;
  double top = 6;
  for (int i = 0; top + metrics.height() <= height; ++i, top += line_height) {
    const QString marked = QString::fromUtf8(lines[std::size_t(first_line + i) % lines.size()]);
    QString line = marked;
    // From here all offsets count in the line without marks, which is the text that is drawn and
    // measured.
    line.remove('|');
    // drawText() places the baseline at the given point, so the ascent is added to bring the top
    // of the text to `top`, where the word boxes begin.
    painter.drawText(QPointF(left, top + metrics.ascent()), line);
    // The whole line is recorded even when it runs past the right edge; the words that do not fit
    // are left out of the word list only.
    crop.lines.push_back(line.toStdString());
    const std::size_t first_word = crop.words.size();
    // Records one word of the line. `crop.words`, `page.line_start` and `page.character_edges` get
    // one entry each and share their index, so they must grow together.
    const auto add = [&](int start, int length) {
      const QString word = line.mid(start, length);
      // The start is the advance of all the text before the word, measured in one piece, so
      // spacing between letters counts as it does in the drawn line.
      const double x = left + metrics.horizontalAdvance(line.left(start));
      const QRectF box(x, top, metrics.horizontalAdvance(word), metrics.height());
      // Leaving before the first push keeps the three lists in step. A word that crosses the edge
      // is skipped whole, not cut.
      if (box.right() > width || box.bottom() > height) return;
      crop.words.push_back({word.toStdString(), box});
      // True for the first word recorded since `first_word` was taken. With 5 words before this
      // line, the count is 6 after its first word and 7 after its second.
      page.line_start.push_back(crop.words.size() == first_word + 1);
      std::vector<double> edges;
      // Holds only the borders between characters, as x positions on the page: a word of three has
      // two, and a single character has an empty list. The outer borders are those of the box.
      for (int k = 1; k < length; ++k) edges.push_back(left + metrics.horizontalAdvance(line.left(start + k)));
      page.character_edges.push_back(std::move(edges));
    };
    if (text.unspaced) {
      // The marked words, at their places in the drawn line.
      int at = 0;
      for (const QString& part : marked.split('|', Qt::SkipEmptyParts)) {
        // The offset grows by every piece, recorded or not, or the words after a skipped one would
        // shift left. "|翻訳|は|辞書|" gives pieces at 0, 2 and 3.
        if (has_word_character(part)) add(at, int(part.size()));
        at += int(part.size());
      }
      continue;
    }
    // Words by the recognition rule, boxed by their advances.
    int start = -1;
    // Runs one step past the last character, where `word` is false without reading the line, so a
    // word that ends the line is closed too. A word at positions 4 to 7 is added when k is 8, with
    // start 4 and length 4.
    for (int k = 0; k <= line.size(); ++k) {
      const bool word = k < line.size() && platform::is_word_character(line[k].unicode());
      if (word && start < 0) start = k;
      if (!word && start >= 0) {
        add(start, k - start);
        start = -1;
      }
    }
  }
  return page;
}

// Makes a page for each of five sizes in light and dark: ten per language, or ten per font where
// every font is used. That is 70 pages for the seven languages with fonts in turn, 30 for Korean
// and 40 each for Japanese and the two Chinese ones, 220 in all for either set of lines.
std::vector<LanguagePage> language_corpus(bool held_out) {
  std::vector<LanguagePage> pages;
  for (const std::string& language : page_languages()) {
    const std::size_t fonts = page_fonts(language).size();
    // This is not the same as `unspaced`: Korean is written with spaces but is still drawn in each
    // of its fonts.
    const bool every_font = language == "ja" || language == "ko" || language.starts_with("zh-");
    const LanguageText& text = texts().at(language);
    // Counts the pages of one language and is not reset between fonts, so the starting line keeps
    // moving from one font to the next.
    int variant = 0;
    for (std::size_t face = 0; face < (every_font ? fonts : 1); ++face)
      for (int size = 12; size <= 16; ++size)
        for (const bool dark : {false, true}) {
          // Fonts in turn (or each font), and the text from every fourth line in turn (from two
          // places where it has eight lines), so every line and font is met. The held-out text
          // of the languages with every font starts in turn at each of its lines.
          const int font = every_font ? int(face) : int(std::size_t(variant) % fonts);
          const int starts = std::max<int>(2, int(tuning_lines(language) / 4));
          const int first = !held_out ? (variant % starts) * 4
                            : every_font ? variant % int(text.held_out.size())
                                         : 0;
          pages.push_back(render_language_page(language, size, dark, font, first, held_out));
          ++variant;
        }
  }
  return pages;
}

}  // namespace qm::ocr_corpus
