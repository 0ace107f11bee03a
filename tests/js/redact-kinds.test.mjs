// The redactor on text as church staff write it: per kind, texts whose
// personal data must be hidden and near-misses that must stay as they are,
// each checked on the output text (tags style, default options).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { Redactor as R } from '../../dist/engines/redactor.js';

const out = (text, opts = {}) => R.redact(text, { style: 'tags', ...opts }).text;
function table(cases) {
  for (const [text, want] of cases) test(JSON.stringify(text), () => assert.equal(out(text), want));
}

describe('names: church and office words are no people', () => {
  table([
    ['Ash Wednesday ashes at 7 am; Stations of the Cross each Friday in Lent.', 'Ash Wednesday ashes at 7 am; Stations of the Cross each Friday in Lent.'],
    ['Ushers needed for the Christmas Eve service and the Easter Vigil.', 'Ushers needed for the Christmas Eve service and the Easter Vigil.'],
    ['Sunday School moves to the Prayer Room while the Fellowship Hall is painted.', 'Sunday School moves to the Prayer Room while the Fellowship Hall is painted.'],
    ['The Youth Group and the Handbell Choir share the Upper Room on Maundy Thursday.', 'The Youth Group and the Handbell Choir share the Upper Room on Maundy Thursday.'],
    ['Agenda\nBuilding Fund Update\nOutreach Committee Report\nAll Saints Planning', 'Agenda\nBuilding Fund Update\nOutreach Committee Report\nAll Saints Planning'],
    ['Palm Sunday, Good Friday and Pentecost Sunday rotas are in the Narthex.', 'Palm Sunday, Good Friday and Pentecost Sunday rotas are in the Narthex.'],
    ['Food Pantry hours change after Thanksgiving; the Coat Drive ends in December.', 'Food Pantry hours change after Thanksgiving; the Coat Drive ends in December.'],
    ['Grace Community Church and Mercy Hospital run the Winter Shelter together.', 'Grace Community Church and Mercy Hospital run the Winter Shelter together.'],
    ['Retreat at Camp Cedar Ridge, then Lake Tahoe for the staff.', 'Retreat at Camp Cedar Ridge, then Lake Tahoe for the staff.'],
    ['Post the Zoom Meeting link in Microsoft Teams and the slides on Google Drive.', 'Post the Zoom Meeting link in Microsoft Teams and the slides on Google Drive.'],
    ['Paste the export from Vovo RMS into the Text Redactor; PowerPoint Slides go to the tech booth.', 'Paste the export from Vovo RMS into the Text Redactor; PowerPoint Slides go to the tech booth.'],
    ['Next Steps: book the Chapel, order Communion Wafers, print the Order of Service.', 'Next Steps: book the Chapel, order Communion Wafers, print the Order of Service.'],
    ['Holy Spirit, Lord Jesus Christ and the Blessed Virgin appear in the hymn.', 'Holy Spirit, Lord Jesus Christ and the Blessed Virgin appear in the hymn.'],
    ['We sang Amazing Grace and Ave Maria at the Memorial Service.', 'We sang Amazing Grace and Ave Maria at the Memorial Service.'],
    // Ordinary capitalised words stay: sentence starts, headings of one word.
    ['Coffee after worship. Chairs go back to the hall. Thanks everyone!', 'Coffee after worship. Chairs go back to the hall. Thanks everyone!'],
    ['Reminder: Bring Snacks For The Kids On Friday.', 'Reminder: Bring Snacks For The Kids On Friday.'],
    ['A. Welcome\nB. Opening Hymn\nC. Scripture Reading', 'A. Welcome\nB. Opening Hymn\nC. Scripture Reading'],
    ['The U.S. Postal Service lost the P.S. note again.', 'The U.S. Postal Service lost the P.S. note again.'],
    ['Dear Parents,\nPlease Join Us For Lunch After Service at Hope House.\nBlessings,\nKids Ministry Team', 'Dear Parents,\nPlease Join Us For Lunch After Service at Hope House.\nBlessings,\nKids Ministry Team'],
    // A place and its state alone on a line are no surname and given name.
    ['Location: Springfield, Illinois\nWelcome Desk opens at 9.', 'Location: Springfield, Illinois\nWelcome Desk opens at 9.'],
  ]);
});

describe('names: people as they are written', () => {
  table([
    ['Hospital visit for Zoë Nuñez and her brother Iñaki.', 'Hospital visit for [NAME] and her brother Iñaki.'],
    ['Prayer list: Łukasz Wójcik, Ngọc Trần and Renée Côté.', 'Prayer list: [NAME], [NAME] and [NAME].'],
    ['Greeters: Smith, John; Patel, Asha; Okafor, Emeka', 'Greeters: [NAME]; [NAME]; [NAME]'],
    ['Readers: Haddad, J.; Mensah, A. B.; Tolkien, J.R.', 'Readers: [NAME]; [NAME]; [NAME]'],
    ['Nursery\n- Lindqvist, Karin\n- Haddad, Omar J.\n', 'Nursery\n- [NAME]\n- [NAME]\n'],
    ['Mrs. Lindqvist called; Dr Abiola and Pastor Ruiz will visit.', 'Mrs. [NAME] called; Dr [NAME] and Pastor [NAME] will visit.'],
    ['Rev. Dr. Oyelaran preached; Sister Benedicta read.', 'Rev. Dr. [NAME] preached; Sister [NAME] read.'],
    ['Baptism of Maria José Alvarez Quintero on Sunday.', 'Baptism of [NAME] on Sunday.'],
    ['Letter from Juan de la Cruz and Pieter van der Meer.', 'Letter from [NAME] and [NAME].'],
    ['J. Okafor and A. B. Mensah signed; J.R. Tolkien did not.', '[NAME] and [NAME] signed; [NAME] did not.'],
    ['Card for Siobhan McAllister and DeShawn Williams.', 'Card for [NAME] and [NAME].'],
    ['Thanks, Brenda.\nBlessings,\nRuth', 'Thanks, [NAME].\nBlessings,\n[NAME]'],
    ['Happy Birthday, Margarethe! Kind regards,\nDaniel Kim', 'Happy Birthday, [NAME]! Kind regards,\n[NAME]'],
    ['Altar guild\nWhitfield, Hannah\nMbeki, Thandiwe', 'Altar guild\n[NAME]\n[NAME]'],
    ['Meals for the Okonkwo family this week.', 'Meals for the [NAME] family this week.'],
    ['Call Tomasz Nowak about the boiler.', 'Call [NAME] about the boiler.'],
    ['Martin Luther King Jr. Day: Ann Lee Sunday brunch.', '[NAME]. Day: [NAME] Sunday brunch.'],
  ]);
});

describe('phones', () => {
  table([
    ['Her son in London: +44 20 7946 0958.', 'Her son in London: [PHONE].'],
    ['Missionary: +234 803 555 0199 or +33 6 12 34 56 78', 'Missionary: [PHONE] or [PHONE]'],
    ['Front desk 555-0142x12, evenings 555-123-0188 ext. 4.', 'Front desk [PHONE], evenings [PHONE].'],
    ['Home 555-0142, cell 555.0177', 'Home [PHONE], cell [PHONE]'],
    ['Tel: 020 7946 0111 (office); text her on 07700 900877', 'Tel: [PHONE] (office); text her on [PHONE]'],
    // Near-misses.
    ['Order 555-0142 and invoice no. 300-2291 went out.', 'Order 555-0142 and invoice no. 300-2291 went out.'],
    ['Stream ran from 10:15:42 to 11:58:09.', 'Stream ran from 10:15:42 to 11:58:09.'],
    ['Read John 3:16-17, Psalm 23:1-6 and Romans 12:1.', 'Read John 3:16-17, Psalm 23:1-6 and Romans 12:1.'],
    ['Hymn 512, then hymn 118; room 204.', 'Hymn 512, then hymn 118; room 204.'],
    ['Mail it to ZIP 30301-4422 by Friday.', 'Mail it to ZIP 30301-4422 by Friday.'],
    ['Budget 2024-2025: $1,250.00 and 100-2000 chairs.', 'Budget 2024-2025: $1,250.00 and 100-2000 chairs.'],
  ]);
});

describe('cards', () => {
  table([
    ['Paid by 4111.1111.1111.1111 for the retreat.', 'Paid by [CARD] for the retreat.'],
    ['Card 5500 0000 0000 0004 expires 09/27.', 'Card [CARD] expires 09/27.'],
    ['Amex 3782-822463-10005, then a refund.', 'Amex [CARD], then a refund.'],
    // Near-misses: no Luhn, an amount, a version.
    ['Tracking 4111.1111.1111.1112 arrived.', 'Tracking 4111.1111.1111.1112 arrived.'],
    ['Gift of $4,111.11 received.', 'Gift of $4,111.11 received.'],
  ]);
});

describe('national ids', () => {
  table([
    ['SSN 078 05 1120 for the background check.', 'SSN [SSN] for the background check.'],
    ['Social Security no. 219099999 on file.', 'Social Security no. [SSN] on file.'],
    ['NI number AB 12 34 56 C, payroll.', 'NI number [SSN], payroll.'],
    ['SIN: 046 454 286 (Canada)', 'SIN: [SSN] (Canada)'],
    ['SSN 078-05-1120.', 'SSN [SSN].'],
    ['Background check: 219 09 9999, cleared.', 'Background check: [SSN], cleared.'],
    // Near-misses: a number that the word before makes another, and sin.
    ['Order 123 45 6789 and room codes 555 12 3456.', 'Order 123 45 6789 and room codes 555 12 3456.'],
    ['Pages 123 45 6789, 1 000 12 3456.', 'Pages 123 45 6789, 1 000 12 3456.'],
    ['Confession of sin, 3 readings, 123 456 789 copies.', 'Confession of sin, 3 readings, 123 456 789 copies.'],
  ]);
});

describe('dates of birth', () => {
  table([
    ['DOB 03.07.1958, allergies none.', 'DOB [DOB], allergies none.'],
    ['Date of birth: 7th of March 1958', 'Date of birth: [DOB]'],
    ['Born Sept 9 2021 at St. Mary’s.', 'Born [DOB] at St. Mary’s.'],
    ['Birthdate 1958/03/07', 'Birthdate [DOB]'],
    ['Date of birth:\n12-04-1949\nRoom 3', 'Date of birth:\n[DOB]\nRoom 3'],
    ['Birthdays this month\nEdna - 04/11/1939\nWalt - 09/23/1944\n\nCouncil 03/12/2025', 'Birthdays this month\nEdna - [DOB]\nWalt - [DOB]\n\nCouncil 03/12/2025'],
    ['She was born in Accra, Ghana, and came to this parish in 1990; baptised 14 Feb 1962 at St. Paul’s by the bishop, born 2 Mar 1961.', 'She was born in Accra, Ghana, and came to this parish in 1990; baptised 14 Feb 1962 at St. Paul’s by the bishop, born [DOB].'],
    // Near-misses: dates with no birth word, and "born again".
    ['Council meets 03/12/2025 to plan the born-again testimony night.', 'Council meets 03/12/2025 to plan the born-again testimony night.'],
    ['Confirmation 5/18/2025; rehearsal 5.17.2025.', 'Confirmation 5/18/2025; rehearsal 5.17.2025.'],
  ]);
});

describe('addresses', () => {
  table([
    ['Send receipts to P.O. Box 4471 or PO Box 12.', 'Send receipts to [ADDRESS] or [ADDRESS].'],
    ['They moved to 18200 Highway 59 South last May.', 'They moved to [ADDRESS] last May.'],
    ['Drop-off at 3301 County Road 12, the red barn.', 'Drop-off at [ADDRESS], the red barn.'],
    ['New address: 45 Broadway, Apt 3C.', 'New address: [ADDRESS], Apt 3C.'],
    ['He lives at 221B Baker Street.', 'He lives at [ADDRESS].'],
    ['Meet at 1420 Elm Street, Apt 2 or 9 Marsh Lane.', 'Meet at [ADDRESS] or [ADDRESS].'],
    ['casual note: lives at 12 oak st now', 'casual note: lives at [ADDRESS] now'],
    // Near-misses: a number and a word that can end a street.
    ['We need 3 volunteers to drive on Sunday.', 'We need 3 volunteers to drive on Sunday.'],
    ['Bring 40 cans for the Canned Food Drive.', 'Bring 40 cans for the Canned Food Drive.'],
    ['Room 12 Prayer Circle meets at 7.', 'Room 12 Prayer Circle meets at 7.'],
    ['Our 4 Advent Drive-Through Blessing needs helpers.', 'Our 4 Advent Drive-Through Blessing needs helpers.'],
    ['About 15 people came to the circle.', 'About 15 people came to the circle.'],
    ['Hymn 245 Way of the Cross, then Psalm 23.', 'Hymn 245 Way of the Cross, then Psalm 23.'],
    ['Mail to ZIP 62704 only; $5 Fun Way tickets.', 'Mail to ZIP 62704 only; $5 Fun Way tickets.'],
  ]);
});

describe('the rules that stay', () => {
  test('custom terms and the allowlist still decide', () => {
    assert.equal(out('Pastor Ruiz visited.', { allowlist: ['Ruiz'] }), 'Pastor Ruiz visited.');
    assert.equal(out('Smith, John; Patel, Asha', { allowlist: ['Smith', 'John'] }), 'Smith, John; [NAME]');
    assert.equal(out('Fellowship Hall', { customList: ['Fellowship Hall'] }), '[REDACTED]');
    assert.equal(out('Zoë Nuñez called', { allowlist: ['Zoë'] }), '[NAME] called');
  });
  test('types and pseudonyms', () => {
    const r = R.redact('Mrs. Lindqvist and Karin Lindqvist; +44 20 7946 0958 and 555-0142x12.');
    assert.equal(r.text, 'Mrs. Person A and Person B; Phone A and Phone B.');
    assert.deepEqual(r.matches.map((m) => m.type), ['name', 'name', 'phone', 'phone']);
  });
});
