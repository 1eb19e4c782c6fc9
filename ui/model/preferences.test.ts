import { afterEach, describe, expect, it } from 'vitest';
import {
  applyAppearance,
  getAppearance,
  getCodeFontSize,
  isOnboardingComplete,
  markOnboardingComplete,
  resetOnboarding,
  setAppearance,
  setCodeFontSize,
} from './preferences';

const root = document.documentElement;

afterEach(() => {
  localStorage.clear();
  root.removeAttribute('data-appearance');
  root.style.removeProperty('--code-font-size');
});

describe('code font size', () => {
  it.each([
    [null, 13],
    ['', 13],
    ['16', 16],
    ['30', 24],
    ['5', 9],
    ['-3', 9],
    ['abc', 13],
    ['15px', 15],
    ['14.7', 14],
    ['  +12', 12],
    ['24', 24],
    ['9', 9],
  ])('stored %j reads as %i', (stored, size) => {
    if (stored !== null) localStorage.setItem('codeFontSize', stored);
    expect(getCodeFontSize()).toBe(size);
  });

  it('stores decimal text and applies the size to the root element', () => {
    setCodeFontSize(16);
    expect(localStorage.getItem('codeFontSize')).toBe('16');
    expect(root.style.getPropertyValue('--code-font-size')).toBe('16px');
  });
});

describe('appearance', () => {
  it.each([
    [null, 'auto'],
    ['light', 'light'],
    ['dark', 'dark'],
    ['auto', 'auto'],
    // A value that is none of the three reads as it is: Settings then shows no theme as chosen.
    ['purple', 'purple'],
  ])('stored %j reads as %s', (stored, appearance) => {
    if (stored !== null) localStorage.setItem('appAppearance', stored);
    expect(getAppearance()).toBe(appearance);
  });

  it('sets the attribute for light and dark and removes it for auto, storing "auto" as text', () => {
    setAppearance('dark');
    expect(root.getAttribute('data-appearance')).toBe('dark');
    setAppearance('light');
    expect(root.getAttribute('data-appearance')).toBe('light');
    setAppearance('auto');
    expect(root.hasAttribute('data-appearance')).toBe(false);
    expect(localStorage.getItem('appAppearance')).toBe('auto');
  });

  it('applyAppearance does not store', () => {
    applyAppearance('dark');
    expect(localStorage.getItem('appAppearance')).toBeNull();
  });
});

describe('onboarding flag', () => {
  it('is complete only while the stored value is exactly "true"', () => {
    expect(isOnboardingComplete()).toBe(false);
    markOnboardingComplete();
    expect(localStorage.getItem('hasCompletedOnboarding')).toBe('true');
    expect(isOnboardingComplete()).toBe(true);
    resetOnboarding();
    expect(localStorage.getItem('hasCompletedOnboarding')).toBeNull();
    expect(isOnboardingComplete()).toBe(false);
    localStorage.setItem('hasCompletedOnboarding', 'TRUE');
    expect(isOnboardingComplete()).toBe(false);
  });
});
