// Every page is built in the web view; the host only serves the static build.
export const ssr = false;
export const prerender = false;
