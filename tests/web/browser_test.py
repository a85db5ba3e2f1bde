#!/usr/bin/env python3
"""The page of `qvtdl serve` in a real browser (headless Chromium through chromedriver):
sign in, browse to a category, add two books, watch them run, see why one failed, hold the
other. Optionally writes screenshots of the page at desktop and phone width.

Exit status 77 (skipped) when Chromium, chromedriver or Selenium is missing."""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile

SKIP = 77


def find_chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qvtdl", required=True)
    parser.add_argument("--library-server", required=True)
    parser.add_argument("--screenshots", help="folder for web-page.png and web-page-phone.png")
    args = parser.parse_args()

    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support import expected_conditions as ec
        from selenium.webdriver.support.ui import WebDriverWait
    except ImportError:
        print("skipped: python3-selenium is not installed (scripts/setup installs it)")
        return SKIP
    chromium = find_chromium()
    driver_path = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    if not chromium or not os.path.exists(driver_path):
        print("skipped: chromium or chromium-driver is not installed (scripts/setup installs them)")
        return SKIP

    with tempfile.TemporaryDirectory() as root:
        work = os.path.join(root, "work")
        config = os.path.join(root, "config")
        dest = os.path.join(root, "dest")
        library = os.path.join(root, "library")
        for folder in (work, config, dest):
            os.makedirs(folder)
        env = dict(os.environ, QVT_CODEPAGE="936", XDG_CONFIG_HOME=config,
                   XDG_CACHE_HOME=os.path.join(root, "cache"),
                   XDG_DATA_HOME=os.path.join(root, "data"))

        subprocess.run([args.library_server, "--generate", library, "--books", "6"],
                       check=True, stdout=subprocess.DEVNULL)
        # The second book lacks a page, so it fails and says why.
        os.remove(os.path.join(library, "books", "10000002", "T00005_00.QVT"))
        # Each page takes a while, so the progress shows.
        lib = subprocess.Popen([args.library_server, "--root", library, "--port", "0",
                                "--delay", "300"], stdout=subprocess.PIPE, text=True)
        processes = [lib]
        browser = None
        try:
            servlet = lib.stdout.readline().split()[1]
            with open(os.path.join(work, "qvthost.dat"), "w") as host:
                host.write(servlet + "\r\n")
            with open(os.path.join(config, "qvtdownload.ini"), "w") as settings:
                settings.write("[proxy]\nDestDIR=%s/\nHttpNum=3\nReconnectNum=1\n" % dest)
            password = "open sesame"
            subprocess.run([args.qvtdl, "serve", "--set-password"], cwd=work, env=env,
                           input=password + "\n" + password + "\n", text=True, check=True,
                           stderr=subprocess.DEVNULL)
            serve = subprocess.Popen([args.qvtdl, "serve", "--listen", "127.0.0.1:0"], cwd=work,
                                     env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True)
            processes.append(serve)
            base = serve.stdout.readline().split()[1].rstrip("/")

            options = webdriver.ChromeOptions()
            options.binary_location = chromium
            for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                         "--no-first-run", "--disable-background-networking",
                         "--disable-component-update", "--disable-sync",
                         "--disable-dev-shm-usage", "--window-size=1280,800",
                         "--user-data-dir=" + os.path.join(root, "chromium"),
                         "--lang=zh-CN"):
                options.add_argument(flag)
            browser = webdriver.Chrome(service=Service(driver_path), options=options)
            wait = WebDriverWait(browser, 60, poll_frequency=0.1)

            def text_of(selector):
                # Read at once in the page: the list redraws its rows as events come.
                return browser.execute_script(
                    "const e = document.querySelector(arguments[0]);"
                    "return e ? e.textContent : null;", selector)

            def row_state(book_id):
                return text_of('tr[data-id="%d"] td.state' % book_id)

            # Not signed in, the page sends the browser to the sign-in page.
            browser.get(base + "/")
            wait.until(ec.url_to_be(base + "/login"))
            browser.find_element(By.ID, "password").send_keys("wrong")
            browser.find_element(By.ID, "login").click()
            wait.until(ec.text_to_be_present_in_element((By.ID, "login-error"), "密码不正确"))
            field = browser.find_element(By.ID, "password")
            field.clear()
            field.send_keys(password)
            browser.find_element(By.ID, "login").click()
            wait.until(ec.url_to_be(base + "/"))
            wait.until(ec.visibility_of_element_located((By.ID, "list-empty")))

            # Browse to two categories and add one book of each.
            browser.find_element(By.ID, "tab-browse").click()
            for category, book in ((7, 10), (8, 11)):
                if category == 7:
                    wait.until(ec.element_to_be_clickable(
                        (By.CSS_SELECTOR, '.category[data-id="1"] > .name'))).click()
                wait.until(ec.element_to_be_clickable(
                    (By.CSS_SELECTOR, '.category[data-id="%d"] > .name' % category))).click()
                wait.until(ec.element_to_be_clickable(
                    (By.CSS_SELECTOR, '.book[data-id="%d"] input' % book))).click()
                browser.find_element(By.ID, "add-books").click()
                wait.until(ec.presence_of_element_located(
                    (By.CSS_SELECTOR, '.book[data-id="%d"] .listed' % book)))

            browser.find_element(By.ID, "tab-list").click()
            wait.until(lambda _: row_state(10) == "列表未下载" and row_state(11) == "列表未下载")
            browser.find_element(By.ID, "start").click()
            # The first book runs with its progress, then completes; the second fails.
            wait.until(lambda _: row_state(10) == "正在下载")
            wait.until(lambda _: (text_of('tr[data-id="10"] td.speed') or "").endswith("/秒"))
            if args.screenshots:
                os.makedirs(args.screenshots, exist_ok=True)
                browser.save_screenshot(os.path.join(args.screenshots, "web-page.png"))
            wait.until(lambda _: row_state(10) == "下载完成")
            wait.until(lambda _: row_state(11) == "下载错误")
            reason = text_of('tr[data-id="11"] .reason') or ""
            assert "T00005_00.QVT" in reason, reason

            # Hold the completed one.
            browser.find_element(By.CSS_SELECTOR, 'tr[data-id="10"] td.pick input').click()
            browser.find_element(By.ID, "hold").click()
            wait.until(lambda _: row_state(10) == "不下载")

            if args.screenshots:
                browser.set_window_size(390, 844)
                # At phone width the list is cards, without its header row.
                wait.until(lambda _: not browser.find_element(
                    By.CSS_SELECTOR, ".list thead").is_displayed())
                browser.save_screenshot(os.path.join(args.screenshots, "web-page-phone.png"))

            serve.send_signal(signal.SIGTERM)
            assert serve.wait(30) == 0
            listed = subprocess.run([args.qvtdl, "list"], cwd=work, env=env, text=True,
                                    capture_output=True, check=True).stdout.splitlines()
            assert listed[0].startswith("10\t不下载\t"), listed
            assert listed[1].startswith("11\t下载错误\t"), listed
            print("passed")
            return 0
        finally:
            if browser:
                browser.quit()
            for process in processes:
                if process.poll() is None:
                    process.kill()
                    process.wait()


if __name__ == "__main__":
    sys.exit(main())
