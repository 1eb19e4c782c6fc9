// PreferencesStore: display preferences and the onboarding flag, read from and written to the
// page's local storage on every call (nothing is cached, so every window sees the latest value).

export type Appearance = 'auto' | 'light' | 'dark';

export const APPEARANCE_KEY = 'appAppearance';
export const CODE_FONT_SIZE_KEY = 'codeFontSize';
export const ONBOARDING_KEY = 'hasCompletedOnboarding';

export const DEFAULT_CODE_FONT_SIZE = 13;
export const MIN_CODE_FONT_SIZE = 9;
export const MAX_CODE_FONT_SIZE = 24;

/** The stored appearance as it is, also a value that is none of the three (which the theme then
 *  treats as "auto" and Settings shows as no choice); "auto" when none is stored. */
export function getAppearance(): string {
  return localStorage.getItem(APPEARANCE_KEY) ?? 'auto';
}

export function setAppearance(appearance: Appearance): void {
  localStorage.setItem(APPEARANCE_KEY, appearance);
  applyAppearance(appearance);
}

export function applyAppearance(appearance: string): void {
  const root = document.documentElement;
  if (appearance === 'auto') root.removeAttribute('data-appearance');
  else root.setAttribute('data-appearance', appearance);
}

/** The leading integer of `text` (blanks and a sign allowed), clamped; 13 when there is none. */
export function parseCodeFontSize(text: string | null): number {
  const size = text ? parseInt(text, 10) : NaN;
  if (Number.isNaN(size)) return DEFAULT_CODE_FONT_SIZE;
  return Math.min(MAX_CODE_FONT_SIZE, Math.max(MIN_CODE_FONT_SIZE, size));
}

export function getCodeFontSize(): number {
  return parseCodeFontSize(localStorage.getItem(CODE_FONT_SIZE_KEY));
}

export function setCodeFontSize(size: number): void {
  localStorage.setItem(CODE_FONT_SIZE_KEY, String(size));
  applyCodeFontSize(size);
}

export function applyCodeFontSize(size: number): void {
  document.documentElement.style.setProperty('--code-font-size', `${size}px`);
}

export function isOnboardingComplete(): boolean {
  return localStorage.getItem(ONBOARDING_KEY) === 'true';
}

export function markOnboardingComplete(): void {
  localStorage.setItem(ONBOARDING_KEY, 'true');
}

export function resetOnboarding(): void {
  localStorage.removeItem(ONBOARDING_KEY);
}
