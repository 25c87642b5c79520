// The fixed metadata of the collection's col row: the note type "Quimbral Vocabulary" with its
// ten fields, card template and style sheet, the deck and its options group.
#include "qm/anki_apkg.h"

namespace qm::anki {

namespace {

// The double-brace names are replaced by field texts in Anki, so each must be spelled exactly as
// in kFieldNames. The part opened by #Source and closed by /Source is rendered only when that
// field has text, so a note without a source leaves no empty line under the word.
constexpr std::string_view kFrontTemplate = R"QM(<div class="qm-card qm-card--front">
  <div class="qm-hero">
    <div class="qm-kicker">{{LanguagePair}}</div>
    <div class="qm-word">{{Word}}</div>
    {{#Source}}<div class="qm-source">{{Source}}</div>{{/Source}}
  </div>
</div>)QM";

// The back repeats the language pair and the word itself instead of including the front side, so a
// change to that block has to be made in both templates. Each section title sits inside the
// condition of its field and disappears with it when the field is empty; the qm-meta block stays
// even when both of its spans are dropped.
constexpr std::string_view kBackTemplate = R"QM(<div class="qm-card qm-card--back">
  <div class="qm-hero">
    <div class="qm-kicker">{{LanguagePair}}</div>
    <div class="qm-word">{{Word}}</div>
    <div class="qm-answer">{{Translation}}</div>
  </div>

  <div class="qm-details">
    {{#Alternatives}}
    <section class="qm-section">
      <div class="qm-section-title">Also</div>
      <div class="qm-alternatives">{{Alternatives}}</div>
    </section>
    {{/Alternatives}}

    {{#Explanation}}
    <section class="qm-section">
      <div class="qm-section-title">Context</div>
      <div class="qm-text">{{Explanation}}</div>
    </section>
    {{/Explanation}}

    {{#Dictionary}}
    <section class="qm-section">
      <div class="qm-section-title">Dictionary</div>
      <div class="qm-text">{{Dictionary}}</div>
    </section>
    {{/Dictionary}}

    {{#Screenshot}}
    <section class="qm-section qm-screenshot">{{Screenshot}}</section>
    {{/Screenshot}}

    <div class="qm-meta">
      {{#Source}}<span>{{Source}}</span>{{/Source}}
      {{#CapturedAt}}<span>{{CapturedAt}}</span>{{/CapturedAt}}
    </div>
  </div>
</div>)QM";

// The width expression gives 568px in a 600px viewport and stops growing at 680px. The
// narrow-screen block has to stay last: its selectors are no more specific than the earlier ones,
// so it wins only by coming later. The first-child rule removes the top margin from whichever
// section is rendered first, since any of them may be missing.
constexpr std::string_view kCardCss = R"QM(.card {
  margin: 0;
  min-height: 100vh;
  box-sizing: border-box;
  display: flex;
  align-items: center;
  justify-content: center;
  padding: 24px;
  font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", Arial, sans-serif;
  font-size: 20px;
  line-height: 1.45;
  text-align: center;
  color: #282522;
  background: #f7f6f3;
}

.qm-card {
  box-sizing: border-box;
  width: min(680px, calc(100vw - 32px));
  margin: 0 auto;
  padding: 30px;
  background: #fff;
  border: 1px solid #ddd9d2;
  border-radius: 16px;
  box-shadow: 0 10px 28px rgba(37, 33, 28, 0.08);
}

.qm-hero {
  text-align: center;
}

.qm-kicker,
.qm-source,
.qm-meta {
  color: #746f68;
  font-size: 14px;
  line-height: 1.35;
}

.qm-kicker {
  font-weight: 700;
  letter-spacing: 0.04em;
  text-transform: uppercase;
}

.qm-word {
  margin: 14px 0;
  font-size: 42px;
  font-weight: 750;
  line-height: 1.1;
}

.qm-answer {
  margin: 18px 0 0;
  font-size: 34px;
  font-weight: 750;
  line-height: 1.18;
}

.qm-details {
  margin-top: 28px;
  padding-top: 24px;
  border-top: 1px solid #e5e1da;
  text-align: left;
}

.qm-section {
  margin-top: 22px;
}

.qm-section:first-child {
  margin-top: 0;
}

.qm-section-title {
  margin-bottom: 7px;
  color: #746f68;
  font-size: 13px;
  font-weight: 750;
  letter-spacing: 0.04em;
  text-transform: uppercase;
}

.qm-text,
.qm-alternatives {
  color: #38342f;
}

.qm-alternatives {
  display: inline-block;
  padding: 6px 10px;
  border: 1px solid #ddd9d2;
  border-radius: 9px;
  background: #faf9f6;
  font-weight: 650;
}

.qm-screenshot img {
  display: block;
  max-width: 100%;
  max-height: 280px;
  margin: 0 auto;
  object-fit: contain;
  background: #faf9f6;
  border: 1px solid #ddd9d2;
  border-radius: 12px;
}

.qm-meta {
  display: flex;
  flex-wrap: wrap;
  gap: 6px 12px;
  margin-top: 24px;
}

@media (max-width: 520px) {
  .qm-card {
    width: calc(100vw - 20px);
    padding: 22px;
  }

  .qm-word {
    font-size: 34px;
  }

  .qm-answer {
    font-size: 28px;
  }
})QM";

// The position in this array becomes the field's ord, from 0 for QuimbralId to 9 for Screenshot.
// Anki matches a note's joined values to fields by position, so the order must agree with the one
// note_fields writes, and with the index 1 used for sortf and req below.
constexpr const char* kFieldNames[] = {"QuimbralId",   "Word",   "Translation",  "Alternatives", "Explanation",
                                       "Dictionary",   "Source", "LanguagePair", "CapturedAt",   "Screenshot"};

// Builds a new array for each of the deck's daily counters, which therefore start with nothing
// studied.
Json pair_of_zeros() { return Json::array({0, 0}); }

}  // namespace

// The three views point at string constants, so they stay valid for the whole run and callers need
// not copy them.
std::string_view front_template() { return kFrontTemplate; }
std::string_view back_template() { return kBackTemplate; }
std::string_view card_css() { return kCardCss; }

// Json is an ordered type, so keys are written out in the order they are assigned here, and moving
// an assignment changes the stored text.
Json models_json(std::int64_t export_time) {
  Json fields = Json::array();
  int ord = 0;
  for (const char* name : kFieldNames) {
    Json field = Json::object();
    field["name"] = name;
    field["ord"] = ord++;
    field["sticky"] = false;
    field["rtl"] = false;
    field["font"] = "Arial";
    field["size"] = 20;
    fields.push_back(std::move(field));
  }
  // The model has this single template, which is why a note yields one card; its ord 0 is the
  // first number in req.
  Json tmpl = Json::object();
  tmpl["name"] = "Forward";
  tmpl["ord"] = 0;
  tmpl["qfmt"] = std::string(kFrontTemplate);
  tmpl["afmt"] = std::string(kBackTemplate);

  Json model = Json::object();
  model["id"] = kNoteTypeId;
  model["name"] = "Quimbral Vocabulary";
  model["type"] = 0;
  model["mod"] = export_time;
  model["usn"] = 0;
  // Field 1 is Word, so Anki's browser sorts by the word and not by the id in field 0.
  model["sortf"] = 1;
  model["did"] = kDeckId;
  model["tmpls"] = Json::array({std::move(tmpl)});
  model["flds"] = std::move(fields);
  model["css"] = std::string(kCardCss);
  model["latexPre"] = "";
  model["latexPost"] = "";
  // Card 0 needs all of the listed fields, here only field 1, to be filled: a note with an empty
  // Word has no card to show.
  model["req"] = Json::array({Json::array({0, "all", Json::array({1})})});

  Json models = Json::object();
  // JSON object keys are strings, so the id appears twice, as text here and as a number inside the
  // model, and the two must agree.
  models[std::to_string(kNoteTypeId)] = std::move(model);
  return models;
}

Json decks_json(std::int64_t export_time, std::string_view deck_name) {
  Json deck = Json::object();
  deck["id"] = kDeckId;
  deck["name"] = std::string(deck_name);
  deck["mod"] = export_time;
  deck["usn"] = 0;
  deck["desc"] = "";
  deck["dyn"] = 0;
  // Links the deck to the options group that dconf_json stores under the same constant; another id
  // here would point to a group the package does not hold.
  deck["conf"] = kDeckOptionsId;
  deck["extendNew"] = 0;
  deck["extendRev"] = 0;
  deck["collapsed"] = false;
  deck["browserCollapsed"] = false;
  deck["newToday"] = pair_of_zeros();
  deck["revToday"] = pair_of_zeros();
  deck["lrnToday"] = pair_of_zeros();
  deck["timeToday"] = pair_of_zeros();

  Json decks = Json::object();
  decks[std::to_string(kDeckId)] = std::move(deck);
  return decks;
}

Json dconf_json(std::int64_t export_time) {
  Json fresh = Json::object();
  fresh["bury"] = false;
  // Learning steps are in minutes, while the intervals in ints are in days. The initial factor is
  // in thousandths, so 2500 means an ease of 2.5.
  fresh["delays"] = Json::array({1.0, 10.0});
  fresh["initialFactor"] = 2500;
  fresh["ints"] = Json::array({1, 4, 0});
  fresh["order"] = 1;
  fresh["perDay"] = 20;

  Json review = Json::object();
  review["bury"] = false;
  review["ease4"] = 1.3;
  review["ivlFct"] = 1.0;
  review["maxIvl"] = 36500;
  review["perDay"] = 200;

  Json lapse = Json::object();
  lapse["delays"] = Json::array({10.0});
  lapse["leechAction"] = 1;
  lapse["leechFails"] = 8;
  lapse["minInt"] = 1;
  // After a lapse the old interval is multiplied by this, so 30 days becomes 0 and minInt raises
  // it to 1 day.
  lapse["mult"] = 0.0;

  Json options = Json::object();
  options["id"] = kDeckOptionsId;
  options["mod"] = export_time;
  options["name"] = "Default";
  options["usn"] = 0;
  options["maxTaken"] = 60;
  options["autoplay"] = true;
  options["timer"] = 0;
  options["replayq"] = true;
  options["new"] = std::move(fresh);
  options["rev"] = std::move(review);
  options["lapse"] = std::move(lapse);

  Json dconf = Json::object();
  dconf[std::to_string(kDeckOptionsId)] = std::move(options);
  return dconf;
}

}  // namespace qm::anki
