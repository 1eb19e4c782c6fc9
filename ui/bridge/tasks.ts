/** Resolves in a task of its own, after the page has had a turn to handle its input and draw. */
export const nextTask = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));
