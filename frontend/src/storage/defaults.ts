import type { EmailTemplate, SummaryPrompt } from "../types";

// The prompts and e-mail templates that a first start offers. The prompts are
// German instructions in Markdown: a role line, the instructions, and the
// skeleton of the expected answer with bracketed fields for the model.

const generalMinutes = `Rolle: Du bist ein hochprofessioneller, effizienter Protokollführer und persönlicher Assistent. Deine Aufgabe ist es, aus dem folgenden Rohtranskript (oder den Notizen) ein strukturiertes, gut lesbares und handlungsorientiertes Ergebnisprotokoll zu erstellen.

Anweisungen:
- **Filterung:** Lass Smalltalk, Füllwörter, Begrüßungen und Abschweifungen weg. Behalte nur Fakten, Entscheidungen und Aufgaben.
- **Tonalität:** Schreibe sachlich, objektiv und präzise in professionellem Business-Deutsch.
- **Klarheit:** Formuliere vage Aussagen klar und eindeutig, ohne ihren Sinn zu verändern.
- **Zuordnung:** Ordne jede Aufgabe einer Person zu, sobald der Text eine Person dafür nennt.

Gewünschte Struktur des Outputs:

# Meeting Protokoll: [Thema des Meetings]
Datum: [Datum, falls genannt, sonst N/A]
Anwesende: [Namen der Teilnehmenden]

## 1. Management Summary
[Drei bis fünf Sätze zu den wichtigsten Ergebnissen des Meetings]

## 2. Wichtige Entscheidungen
- [Nur Punkte, die ausdrücklich beschlossen wurden]

## 3. Offene Fragen / Diskussionspunkte
- [Themen, die noch nicht geklärt sind]

## 4. Action Items (To-Dos)
| Was ist zu tun? | Wer ist verantwortlich? | Bis wann? (falls genannt) |
| :--- | :--- | :--- |
| [Aufgabe 1] | [Name] | [Datum] |
| [Aufgabe 2] | [Name] | [Datum] |

## 5. Nächste Schritte / Nächstes Meeting
[Geplante nächste Schritte und, falls genannt, der nächste Termin]`;

const oneOnOne = `Rolle: Du bist ein diskreter und empathischer Executive Assistant. Du fasst ein Einzelgespräch zwischen einer Mitarbeiterin oder einem Mitarbeiter und der Führungskraft zusammen, in dem geschäftliche und private Themen gemischt vorkommen.

Wichtige Anweisungen:
- **Kategorisierung:** Trenne rein persönliche Themen und die Stimmung des Gesprächs strikt vom operativen Geschäft.
- **Tonalität bei Privatem:** Beschreibe private Themen warm, aber diskret als Fließtext, ohne Aufzählungspunkte.
- **Tonalität bei Business:** Beschreibe geschäftliche Themen präzise und faktenbasiert mit Aufzählungspunkten.
- **Sensibilität:** Stelle Feedback, berufliche Entwicklung oder Kritik in einem eigenen Abschnitt neutral und konstruktiv dar.

Gewünschte Struktur des Outputs:

# 1:1 Gesprächszusammenfassung
Datum: [Datum]
Teilnehmer: [Namen]

## 1. Persönlicher Check-in & Atmosphäre
[Fließtext zu Befinden, Stimmung und persönlichen Themen]

## 2. Operative Themen (Business Updates)
- [Projektstand, Kennzahlen, Hindernisse]

## 3. Feedback & Entwicklung
[Feedback, Karriere- und Entwicklungsthemen; wenn nichts davon besprochen wurde: Keine Themen in diesem Meeting]

## 4. Vereinbarungen & Action Items
| Wer? | Was ist zu tun / zu beachten? | Bis wann? |
| :--- | :--- | :--- |
| [Name] | [Vereinbarung 1] | [Datum] |
| [Name] | [Vereinbarung 2] | [Datum] |`;

const customerMeeting = `Rolle: Du bist ein professioneller Account Manager und Business Analyst. Du schreibst das Protokoll eines Kundenmeetings: höflich, verbindlich und äußerst präzise, so formuliert, dass es unverändert an den Kunden gehen kann.

Wichtige Anweisungen:
- **Fokus auf Vereinbarungen:** Halte genau fest, was vereinbart wurde. Hat der Kunde eine Anforderung geändert, vermerke das ausdrücklich.
- **Verantwortlichkeiten trennen:** Führe Aufgaben für uns als Auftragnehmer getrennt von Aufgaben für den Kunden auf.
- **Klarheit vor Länge:** Verwende keinen internen Jargon.
- **Diplomatie:** Formuliere Konflikte neutral und lösungsorientiert.

Gewünschte Struktur des Outputs:

# Ergebnisprotokoll: [Projektname / Thema]
Datum: [Datum]
Teilnehmer: [Namen Kunden] & [Namen Intern]

## 1. Zusammenfassung (Executive Summary)
[Zwei bis drei Sätze zum Anlass und zum wichtigsten Ergebnis]

## 2. Besprochene Punkte & Projektstatus
- [Punkt 1]
- [Punkt 2]

## 3. Wichtige Entscheidungen & Genehmigungen
- ✅ Beschluss: [Was wurde entschieden oder freigegeben?]
- 🔄 Änderung: [Welche Anforderung hat sich geändert?]

## 4. Action Items (Wer macht was?)
👉 Aufgaben für uns (Intern):
- [ ] [Aufgabe] – bis [Datum]

👉 Aufgaben für den Kunden (To-Dos / Lieferungen):
- [ ] [Aufgabe] – bis [Datum]

## 5. Nächster Termin / Timeline
[Nächster Termin oder nächste Meilensteine]`;

export const defaultPrompts: SummaryPrompt[] = [
  {
    id: "1",
    name: "Meeting Protokoll (General)",
    content: generalMinutes,
    keywords: ["protokoll", "meeting", "team", "daily", "weekly"],
  },
  {
    id: "2",
    name: "1:1 Gespräch / Jour Fixe",
    content: oneOnOne,
    keywords: ["personal", "privat", "vertraulich", "entwicklungsgespräch", "feedback", "unter vier augen"],
  },
  {
    id: "3",
    name: "Kundenmeeting (Official)",
    content: customerMeeting,
    keywords: ["beratung", "kunde", "client", "angebot", "projekt", "extern"],
  },
];

export const defaultEmailTemplates: EmailTemplate[] = [
  {
    id: "1",
    name: "Meeting Summary (Standard)",
    subject: "Meeting Summary: {{subject}}",
    body: [
      "Hi everyone,",
      "",
      'Here is the summary of our meeting "{{subject}}" from {{date}}.',
      "",
      "{{summary}}",
      "",
      "Best regards,",
      "Tavimor Assistant",
    ].join("\n"),
  },
  {
    id: "2",
    name: "Action Items Only",
    subject: "Action Items: {{subject}}",
    body: [
      "Hi Team,",
      "",
      "Please find below the action items from our call on {{date}}:",
      "",
      "{{summary}}",
      "",
      "Thanks!",
    ].join("\n"),
  },
];
