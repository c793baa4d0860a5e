// A symbol's value as the number the plot draws. Pure: no document, so
// that node tests it.

// IEC 61131-3 writes a number in a base of its own as 16#00FF, 8#17 or
// 2#1010 (a bit string's value is shown so), maybe after its type
// (WORD#16#00FF), with _ between digits.
const BASED = /^(?:[A-Z]+#)?(2|8|16)#([0-9A-F_]+)$/i;

// The number of a value's text; a BOOL as 1 or 0; null for no number.
export function numeric_value(type, text) {
  if (type === 'BOOL') {
    return text === 'TRUE' ? 1 : 0;
  }
  const based = BASED.exec(text.trim());
  if (based) {
    const n = parseInt(based[2].replaceAll('_', ''), Number(based[1]));
    return Number.isFinite(n) ? n : null;
  }
  const plain = text.trim().replace(/^[A-Z]+#/i, '').replaceAll('_', '');
  const n = plain === '' ? NaN : Number(plain);
  return Number.isFinite(n) ? n : null;
}
